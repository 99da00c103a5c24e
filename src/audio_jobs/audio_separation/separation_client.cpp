/*
 * Uploads a WAV file to the separation service, creates the job, and cancels jobs by id. An upload
 * first checks its address, payload and path locally, then asks for an upload ticket, sends the
 * file to the ticket's address and creates the job with the ticket's id and token. If the service
 * answers that the ticket route does not exist, the same open file goes out in one multipart
 * request instead. Transport failures and refusals come back as values rather than exceptions, and
 * each step leaves a diagnostic line. Both upload roads report progress through the same callback,
 * fed by a byte counter that belongs to the request.
 */
#include "audio_jobs/audio_separation/separation_client.hpp"

#include <atomic>
#include <memory>
#include <system_error>

#include "audio_jobs/audio_separation/cloud_request.hpp"
#include "engines/ffmpeg/install.hpp"

namespace vm::audio_separation {

namespace {

// Builds the body part whose callback is told the length of each piece sent. It keeps a pointer to
// `file` and references to `events` and `sent`, so all three must outlive the request.
StreamedPart progress_part(const UploadFile& file, host::EventBus& events, std::atomic<uint64_t>& sent) {
  // Shared, so that copies of the callback consult one gate instead of each starting afresh.
  auto gate = std::make_shared<ProgressGate>();
  return StreamedPart{&file, [&events, &sent, gate, total = file.size](uint64_t length) {
                        // fetch_add returns the count before the addition, so the length is added
                        // again: after 4096 bytes, another 4096 gives 8192.
                        const uint64_t now = sent.fetch_add(length) + length;
                        if (!gate->due(now, total)) return;
                        try {
                          events.emit(kUploadProgressEvent, to_json(UploadProgress{now, total, upload_percent(now, total)}));
                        } catch (...) {
                          // a lost progress event does not stop the upload
                        }
                      }};
}

std::string response_line(const char* what, long status, const std::string& body, const std::string& secret = "") {
  return std::string(what) + " | status=" + std::to_string(status) + " body_preview=" + masked_preview(body, secret);
}

CreateResult legacy_upload(const std::string& address, const SeparationUploadArgs& args, const UploadFile& file,
                           host::EventBus& events, const CloudJobConfig& config) {
  // Declared before `req`, whose callback refers to it, so it is destroyed after the request.
  std::atomic<uint64_t> sent{0};
  CloudRequest req;
  req.method = "POST";
  req.url = address;
  req.bearer_token = args.bearer_token;
  // Here the payload goes out as the caller's own text; the direct road sends the parsed JSON
  // instead.
  req.multipart = CloudRequest::Multipart{"payload", args.payload_json, "audio.wav", "audio", "audio/wav",
                                          progress_part(file, events, sent)};
  req.connect_timeout = config.transfer_connect;
  // The limit depends on the file size, because this single request carries the whole audio.
  req.total_timeout = transfer_timeout(config, file.size);
  diagnostic("upload | POST " + address + " (multipart)");
  CloudAnswer answer;
  try {
    answer = perform(req, config);
  } catch (const TransportFailure& e) {
    diagnostic(std::string("upload request FAILED | ") + e.what());
    return UploadError::network(e.what());
  }
  diagnostic(response_line("upload response", answer.status, answer.body));
  // The answer to this request is already the job creation answer, so it is mapped just like that
  // of the direct road's last step.
  return map_create_response(static_cast<uint16_t>(answer.status), std::move(answer.body));
}

}  // namespace

std::string percent_encode_segment(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would index outside `hex` below. Plain range tests
  // keep the result independent of the locale.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: "/" is 0x2F, so 2 and 15 give "%2F". A two-byte "é" (C3 A9) becomes
      // "%C3%A9".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The address, payload, path and file are settled before the first request, so a failure in any of
// them sends nothing. After that the order is fixed: the PUT needs the ticket, and the job
// creation needs a stored object.
CreateResult upload_audio_for_separation(const SeparationUploadArgs& args, const std::string& cache_folder,
                                         host::EventBus& events, const CloudJobConfig& config) {
  diagnostic("upload_audio_for_separation | base_url=" + args.base_url + " audio_path=" + args.audio_path +
             " payload=" + masked_preview(args.payload_json));
  std::string base;
  std::string audio;
  try {
    base = checked_service_base(args.base_url, config);
  } catch (const Refused& e) {
    return UploadError::network(e.what());
  }
  Json payload;
  try {
    // Parsed here so that a malformed payload stops before any request, and so that it can be
    // nested as JSON, not as a quoted string, in the two bodies below.
    payload = parse_json_strict(args.payload_json);
  } catch (const std::exception& e) {
    return UploadError::network(std::string("payload: ") + e.what());
  }
  try {
    // From here on `audio` holds the checked path, and that is what gets opened, not the caller's
    // text.
    audio = checked_inside(args.audio_path, cache_folder);
  } catch (const Refused& e) {
    return UploadError::network(e.what());
  }
  // An optional because the file is opened inside the try but must live until the function ends:
  // the progress callbacks and request bodies point at it.
  std::optional<UploadFile> opened;
  try {
    opened.emplace(open_upload_file(audio));
  } catch (const std::system_error& e) {
    diagnostic(std::string("upload file open FAILED | ") + e.what());
    return UploadError::network(e.what());
  }
  const UploadFile& file = *opened;
  diagnostic("upload | file size=" + std::to_string(file.size) + " bytes");

  const std::string upload_url_address = base + "/api/v1/separations/upload-url";
  const std::string jobs_address = base + "/api/v1/separations";
  CloudRequest ask;
  ask.method = "POST";
  ask.url = upload_url_address;
  ask.bearer_token = args.bearer_token;
  ask.headers = {"Content-Type: application/json"};
  // The size is announced with the ticket request, before any audio is sent.
  ask.body = to_compact(Json{{"payload", payload}, {"sizeBytes", file.size}});
  ask.total_timeout = config.job_timeout;
  diagnostic("upload | POST " + upload_url_address);
  CloudAnswer answer;
  try {
    answer = perform(ask, config);
  } catch (const TransportFailure& e) {
    diagnostic(std::string("upload-url request FAILED | ") + e.what());
    return UploadError::network(e.what());
  }
  std::optional<DirectUploadTicket> ticket;
  std::string ticket_error;
  // The ticket is read before the answer is logged, because the log line needs its upload token as
  // the secret given to masked_preview. A parse error is kept for later, so the answer is still
  // logged first.
  if (answer.status == 200) {
    try {
      ticket = read_direct_upload_ticket(answer.body);
    } catch (const std::exception& e) {
      ticket_error = e.what();
    }
  }
  diagnostic(response_line("upload-url response", answer.status, answer.body, ticket ? ticket->upload_token : ""));
  // These two statuses mean that the service lacks the route, not that it refused the job; the
  // fallback then decides the whole result.
  if (answer.status == 404 || answer.status == 405) {
    diagnostic("upload | upload-url absent, repli multipart");
    return legacy_upload(jobs_address, args, file, events, config);
  }
  // Other statuses, even another 2xx such as 201, are mapped as a job creation answer; the direct
  // road goes on from 200 alone.
  if (answer.status != 200) return map_create_response(static_cast<uint16_t>(answer.status), std::move(answer.body));
  // A 200 without a readable ticket is an error that still carries status 200, with the parse text
  // and the body.
  if (!ticket) return UploadError::http(200, "parse: " + ticket_error + " body=" + answer.body);

  // The presigned address carries its own authorisation: no bearer token goes there.
  diagnostic("upload | PUT presigned R2 url (upload_id=" + ticket->upload_id + ")");
  // Counts this PUT alone. The multipart road has returned by now, so one upload never reports
  // from two counters.
  std::atomic<uint64_t> sent{0};
  CloudRequest put;
  put.method = "PUT";
  put.url = ticket->upload_url;
  put.headers = {"Content-Type: audio/wav"};
  put.file_body = progress_part(file, events, sent);
  put.connect_timeout = config.transfer_connect;
  put.total_timeout = transfer_timeout(config, file.size);
  try {
    answer = perform(put, config);
  } catch (const TransportFailure& e) {
    diagnostic(std::string("r2 put FAILED | ") + e.what());
    return UploadError::network(e.what());
  }
  // Any 2xx will do for the object store. Stopping here keeps a job from being created for audio
  // that was not stored.
  if (answer.status < 200 || answer.status > 299) {
    diagnostic(response_line("r2 put response", answer.status, answer.body));
    return UploadError::http(static_cast<uint16_t>(answer.status), std::move(answer.body));
  }

  CloudRequest create;
  create.method = "POST";
  create.url = jobs_address;
  create.bearer_token = args.bearer_token;
  create.headers = {"Content-Type: application/json"};
  // The id and token from the ticket tie the new job to the object just stored; the payload is the
  // same as in the ticket request.
  create.body = to_compact(Json{{"payload", payload}, {"uploadId", ticket->upload_id}, {"uploadToken", ticket->upload_token}});
  create.total_timeout = config.job_timeout;
  diagnostic("upload | POST " + jobs_address + " (finalize)");
  try {
    answer = perform(create, config);
  } catch (const TransportFailure& e) {
    diagnostic(std::string("finalize request FAILED | ") + e.what());
    return UploadError::network(e.what());
  }
  diagnostic(response_line("upload response", answer.status, answer.body, ticket->upload_token));
  return map_create_response(static_cast<uint16_t>(answer.status), std::move(answer.body));
}

std::optional<std::string> cancel_separation(const std::string& job_id, const std::string& bearer_token,
                                             const std::string& base_url, const CloudJobConfig& config) {
  // Encoding would not help with these: dots pass through percent_encode_segment unchanged, and a
  // URL resolver removes "." and ".." as path steps, while an empty id would address the job
  // collection itself.
  if (job_id.empty() || job_id == "." || job_id == "..")
    return "Annulation impossible : identifiant de tâche invalide (" + job_id + ")";
  std::string base;
  try {
    base = checked_service_base(base_url, config);
  } catch (const Refused& e) {
    return std::string("Annulation impossible : ") + e.what();
  }
  const std::string address = base + "/api/v1/separations/" + percent_encode_segment(job_id);
  diagnostic("cancel_separation | DELETE " + address);
  CloudRequest req;
  req.method = "DELETE";
  req.url = address;
  req.bearer_token = bearer_token;
  req.total_timeout = config.cancel_timeout;
  // The status alone decides the result, so the body is not fetched.
  req.read_body = false;
  CloudAnswer answer;
  try {
    answer = perform(req, config);
  } catch (const TransportFailure& e) {
    diagnostic(std::string("cancel request error | ") + e.what());
    return std::string("Annulation impossible : ") + e.what();
  }
  diagnostic("cancel response | status=" + http_status_text(answer.status));
  // Since 404 counts as done, cancelling the same job twice is not an error.
  if ((answer.status >= 200 && answer.status <= 299) || answer.status == 404) return std::nullopt;
  return "Annulation refusée (" + std::to_string(answer.status) + ")";
}

}  // namespace vm::audio_separation
