/*
 * Sends a project's share folder to cloud storage in three exchanges: the service is asked for an
 * upload address, the folder is packed into a tar and PUT there, and the service is told to
 * finalize. upload_project_media checks the request and obtains the address; a refusal or a
 * deduped answer ends it before a staging file is made. send_bundle does the rest while its caller
 * holds the StagingFile. Foreseen failures are returned as a MediaUploadError, and nullopt means
 * success.
 */
#include "cloud/cloud_media/upload.hpp"

#include <atomic>
#include <memory>
#include <system_error>

#include "audio_jobs/audio_separation/cloud_request.hpp"
#include "audio_jobs/audio_separation/diagnostics.hpp"
#include "audio_jobs/audio_separation/upload_records.hpp"
#include "cloud/cloud_media/request_checks.hpp"
#include "cloud/cloud_media/upload_archive.hpp"
#include "cloud/cloud_media/upload_share_dir.hpp"
#include "cloud/cloud_media/upload_staging.hpp"

namespace vm::cloud_media {

namespace {

using audio_separation::CloudAnswer;
using audio_separation::CloudRequest;
using audio_separation::TransportFailure;

constexpr const char* kTag = "[cloud_media:backend]";

void note(const std::string& text) { audio_separation::tagged_diagnostic(kTag, text); }

// A bearer token travels in a header line: a control byte or a blank in it could end that line
// and start another header of the caller's choosing.
bool header_safe(const std::string& token) {
  // Stricter than the sync requests' check by one value, the blank 0x20. An empty token passes.
  for (unsigned char c : token)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

// Serves both the upload-url request and the finalize, which differ only in their address and name
// the bundle by the same shareMediaKey.
CloudRequest service_request(const std::string& url, const MediaUploadArgs& args, const MediaUploadConfig& config) {
  CloudRequest r;
  r.method = "POST";
  r.url = url;
  r.bearer_token = args.bearer_token;
  r.headers = {"Content-Type: application/json"};
  r.body = to_compact(Json{{"shareMediaKey", args.share_media_key}});
  r.connect_timeout = config.service.transfer_connect;
  // A fixed bound suits these small JSON exchanges; the PUT's bound is worked out from the
  // archive's size instead.
  r.total_timeout = config.request_timeout;
  r.low_speed_time = config.request_low_speed;
  return r;
}

std::string response_line(const char* what, long status, const std::string& body, const std::string& token) {
  return std::string(what) + " | status=" + std::to_string(status) +
         " body_preview=" + audio_separation::masked_preview(body, token);
}

// Each piece libcurl reads from the archive counts once; the interface hears the first piece,
// then at most one every 50 ms, and the last.
audio_separation::StreamedPart progress_part(const audio_separation::UploadFile& file, host::EventBus& events,
                                             std::atomic<uint64_t>& sent) {
  // The lambda shares ownership of the gate, so it outlives this function. The file, the bus and
  // the counter are held by address only: the caller must keep them alive until perform has
  // returned.
  auto gate = std::make_shared<audio_separation::ProgressGate>();
  return {&file, [&events, &sent, gate, total = file.size](uint64_t length) {
            // fetch_add answers the count before this piece, so the length is added again: with
            // 1000 bytes sent, a piece of 500 gives 1500.
            const uint64_t now = sent.fetch_add(length) + length;
            if (!gate->due(now, total)) return;
            try {
              events.emit(kUploadProgressEvent,
                          to_json(audio_separation::UploadProgress{now, total, audio_separation::upload_percent(now, total)}));
            } catch (...) {
              // a lost progress event does not stop the upload
            }
          }};
}

// What the checks hand on to the later steps. The folder is packed from share_dir here, as
// checked_share_dir answered it, not from the raw argument.
struct Checked {
  std::string media_address;
  std::string share_dir;
};

Checked check_request(const MediaUploadArgs& args, const std::string& proxy_cache, const MediaUploadConfig& config) {
  Checked c;
  // For project "p1" the path is "/api/v1/projects/p1/media". The finalize posts to this address,
  // the first request to the same one with "/upload-url" added. The base comes back without its
  // trailing "/", so no double slash arises.
  c.media_address = checked_base_url(args.base_url, config.service) + "/api/v1/projects/" + path_segment(args.project_id) +
                    "/media";
  // The refusal names the field, not its value, because the caller logs this text and returns it.
  if (!header_safe(args.bearer_token)) throw Refused("bearerToken");
  c.share_dir = checked_share_dir(args.share_dir, args.share_media_key, proxy_cache);
  return c;
}

// Steps from the staging file on; the staging file goes when the caller's StagingFile does.
std::optional<MediaUploadError> send_bundle(const MediaUploadArgs& args, const Checked& checked,
                                            const std::string& upload_url, const std::string& staging,
                                            host::EventBus& events, const MediaUploadConfig& config) {
  // Two kinds of failure are kept apart: a text answered by write_folder_tar is passed on
  // unchanged, while an exception out of it gets the "tar task join: " prefix.
  std::optional<std::string> tar_error;
  try {
    tar_error = write_folder_tar(checked.share_dir, staging);
  } catch (const std::exception& e) {
    return MediaUploadError::network(std::string("tar task join: ") + e.what());
  }
  if (tar_error) {
    note("tar build FAILED | " + *tar_error);
    return MediaUploadError::network(*tar_error);
  }

  // The optional lets the file be opened inside the try yet live beyond it, since the PUT reads
  // from it until perform returns.
  std::optional<audio_separation::UploadFile> opened;
  try {
    opened.emplace(audio_separation::open_upload_file(staging));
  } catch (const std::system_error& e) {
    note(std::string("upload file open FAILED | ") + e.what());
    return MediaUploadError::network(e.what());
  }
  const audio_separation::UploadFile& file = *opened;
  note("upload | tar size=" + std::to_string(file.size) + " bytes");

  // The presigned address carries its own authorisation: no bearer token and no content type.
  std::atomic<uint64_t> sent{0};
  CloudRequest put;
  put.method = "PUT";
  put.url = upload_url;
  put.file_body = progress_part(file, events, sent);
  put.connect_timeout = config.service.transfer_connect;
  put.total_timeout = audio_separation::transfer_timeout(config.service, file.size);
  put.low_speed_time = config.transfer_low_speed;
  note("upload | PUT presigned R2 url");
  CloudAnswer answer;
  try {
    answer = audio_separation::perform(put, config.service);
  } catch (const TransportFailure& e) {
    note(std::string("r2 put FAILED | ") + e.what());
    return MediaUploadError::network(e.what());
  }
  // A refusal by the storage is answered with its own status and body, without map_backend_status,
  // which is kept for the service's answers. The log line comes first because the return moves the
  // body away.
  if (answer.status < 200 || answer.status > 299) {
    note(response_line("r2 put response", answer.status, answer.body, args.bearer_token));
    return MediaUploadError::http(static_cast<uint16_t>(answer.status), std::move(answer.body));
  }

  // Reached only after a 2xx to the PUT, so the service is not told to finalize a bundle whose
  // transfer failed. A failure from here on is returned although the archive was already accepted.
  note("upload | POST " + checked.media_address + " (finalize)");
  try {
    answer = audio_separation::perform(service_request(checked.media_address, args, config), config.service);
  } catch (const TransportFailure& e) {
    note(std::string("finalize request FAILED | ") + e.what());
    return MediaUploadError::network(e.what());
  }
  note(response_line("finalize response", answer.status, answer.body, args.bearer_token));
  // The finalize status decides the whole upload: nullopt from the mapping is the success the
  // caller sees.
  return map_backend_status(answer.status, std::move(answer.body));
}

}  // namespace

// Fills in only the service part; the request bounds and the staging age stay as MediaUploadConfig
// sets them.
MediaUploadConfig default_media_upload_config() {
  MediaUploadConfig c;
  c.service = audio_separation::default_cloud_job_config();
  return c;
}

std::optional<MediaUploadError> upload_project_media(const MediaUploadArgs& args, const std::string& proxy_cache,
                                                     host::EventBus& events, const MediaUploadConfig& config) {
  note("upload_project_media | base_url=" + args.base_url + " project_id=" + args.project_id +
       " share_dir=" + args.share_dir);
  Checked checked;
  try {
    checked = check_request(args, proxy_cache, config);
  } catch (const Refused& e) {
    note(std::string("upload | ") + e.what());
    return MediaUploadError::network(e.what());
  }

  const std::string upload_url_address = checked.media_address + "/upload-url";
  note("upload | POST " + upload_url_address);
  CloudAnswer answer;
  try {
    answer = audio_separation::perform(service_request(upload_url_address, args, config), config.service);
  } catch (const TransportFailure& e) {
    note(std::string("upload-url request FAILED | ") + e.what());
    return MediaUploadError::network(e.what());
  }
  // Only the status is logged, without the body preview the other answers get, because this body
  // can hold the presigned address.
  note("upload-url response | status=" + std::to_string(answer.status));
  // The body is passed without std::move, unlike at the finalize, because it is parsed just below.
  if (auto refused = map_backend_status(answer.status, answer.body)) return refused;
  UploadUrlResponse ticket;
  try {
    ticket = read_upload_url_response(answer.body);
  } catch (const std::exception& e) {
    return MediaUploadError::network(std::string("upload-url parse: ") + e.what());
  }
  // Tested before upload_url, so a deduped answer may come without one. No finalize is sent
  // either; the event reports 0 of 0 bytes with 100 percent given outright, so the interface still
  // sees an end.
  if (ticket.deduped) {
    note("upload | deduped, nothing to transfer");
    try {
      events.emit(kUploadProgressEvent, to_json(audio_separation::UploadProgress{0, 0, 100}));
    } catch (...) {
      // as for every progress event
    }
    return std::nullopt;
  }
  if (!ticket.upload_url) return MediaUploadError::network("upload-url response missing uploadUrl");
  // The presigned address is a credential of its own: a refusal does not repeat it. User
  // information in it would become an Authorization header, which the PUT never carries.
  if (!audio_separation::address_allowed(*ticket.upload_url, config.service) ||
      audio_separation::address_origin(*ticket.upload_url).empty())
    return MediaUploadError::network("refused: uploadUrl");

  std::string folder;
  try {
    folder = staging_folder();
  } catch (const StagingFolderError& e) {
    return MediaUploadError::network(e.what());
  }
  // Clears leftovers past the age limit, such as the archive of a process that ended before its
  // StagingFile could remove it.
  sweep_stale_staging(folder, config.staging_max_age);
  // Must be a named object: the archive is removed with it, so it has to outlive the send_bundle
  // call, on failure as on success.
  const StagingFile staging(new_staging_path(folder));
  return send_bundle(args, checked, *ticket.upload_url, staging.path(), events, config);
}

}  // namespace vm::cloud_media
