/*
 * Uploads a share's video in a fixed order: check the service address, probe the video, ask for
 * the two presigned addresses, put the poster and then the video, and register the result. Each
 * step needs what the earlier ones gave, and the registration comes last because it tells whether
 * the poster was accepted. A failed probe or poster only makes the registration poorer; a failure
 * in the other steps ends the upload with an error text for the interface.
 */
#include "cloud/share_upload/share_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "audio_jobs/audio_separation/cloud_request.hpp"
#include "audio_jobs/audio_separation/diagnostics.hpp"
#include "cloud/cloud_media/request_checks.hpp"
#include "engines/local_separation/files.hpp"
#include "media/proxy/probe.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/text.hpp"

namespace vm::share_upload {

namespace {

using audio_separation::CloudAnswer;
using audio_separation::CloudRequest;
using audio_separation::TransportFailure;

constexpr const char* kUnavailable = "Client HTTP indisponible: ";
constexpr const char* kTransport = "Televersement impossible: ";
constexpr const char* kUnreadable = "Reponse du serveur illisible: ";

std::string refused_by_server(long status) {
  return "Televersement refuse par le serveur (code " + std::to_string(status) + ").";
}

bool success(long status) { return status >= 200 && status <= 299; }

// No answer: the client could not be built, or the request got nowhere.
std::string transport_error(const TransportFailure& e) {
  // Both kinds of failure reach the callers through one catch of the base type, so the dynamic
  // type picks the wording.
  const bool unbuilt = dynamic_cast<const audio_separation::ClientUnavailable*>(&e) != nullptr;
  return (unbuilt ? kUnavailable : kTransport) + std::string(e.what());
}

void diagnostic(const std::string& text) { audio_separation::tagged_diagnostic(kLogTag, text); }

// A presigned address's query is its signature: what an error text or a log line may show is
// the address without it.
std::string without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

struct ShareUploadUrls {
  std::string video;
  std::string poster;
};

ShareUploadUrls read_upload_urls(const std::string& body) {
  const Json doc = parse_json_strict(body);
  // Valid JSON that is not an object, such as a list, is refused here with its type named. The
  // caller puts this text behind kUnreadable.
  if (!doc.is_object()) throw JsonError("invalid type: " + json_type_text(doc) + ", expected a map");
  return {read_string(doc, "videoUploadUrl"), read_string(doc, "posterUploadUrl")};
}

std::optional<VideoFacts> probe_facts(const std::string& video, const std::optional<std::string>& ffprobe) {
  if (!ffprobe) return std::nullopt;
  try {
    const proxy::VideoInfo info = proxy::probe_video_info(video, *ffprobe);
    return VideoFacts{info.width, info.height, info.duration_sec};
  } catch (const std::exception&) {
    return std::nullopt;  // the registration goes without the video's facts
  }
}

// A request to the service itself: the bearer goes with it, the whole exchange within 900 s.
CloudAnswer ask_service(const std::string& url, std::string body, const ShareVideoArgs& args,
                        const ShareUploadConfig& config, bool read_body) {
  CloudRequest req;
  req.method = "POST";
  req.url = url;
  req.bearer_token = args.bearer_token;
  // An empty body goes without a type; libcurl would otherwise name a form.
  req.headers = {body.empty() ? "Content-Type:" : "Content-Type: application/json"};
  // Moved only after the header line has tested body.empty(), since a moved-from string no longer
  // tells whether there was a body.
  req.body = std::move(body);
  req.connect_timeout = config.service.transfer_connect;
  req.total_timeout = config.request_timeout;
  req.low_speed_time = config.stall_timeout;
  req.read_body = read_body;
  return audio_separation::perform(req, config.service);
}

}  // namespace

// With a poster, the title "  Demo " and facts of 1920, 1080 and 12.5, the body holds hasPoster
// true, title "Demo", width 1920, height 1080 and durationSeconds 12.5. A title made only of
// spaces is left out, as an absent one is.
std::string registration_body(bool has_poster, const std::optional<std::string>& title,
                              const std::optional<VideoFacts>& facts) {
  Json body = Json::object();
  body["hasPoster"] = has_poster;
  if (title) {
    const std::string_view trimmed = local_separation::trim_unicode(*title);
    if (!trimmed.empty()) body["title"] = std::string(trimmed);
  }
  if (facts) {
    body["width"] = facts->width;
    body["height"] = facts->height;
    body["durationSeconds"] = facts->duration_sec;
  }
  return to_compact(body);
}

std::variant<long, std::string> put_presigned(const std::string& url, const std::string& path,
                                              const std::string& content_type, const ShareUploadConfig& config) {
  audio_separation::UploadFile file;
  // O_CLOEXEC keeps the descriptor out of any program started while the transfer runs.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return "Ouverture de " + path + " impossible: " + os_error_text(errno);
  struct stat st {};
  // The size is taken from the open descriptor and not from the path, so it belongs to the file
  // that will be streamed even if the path is replaced meanwhile.
  if (::fstat(file.fd, &st) != 0) return "Taille de " + path + " inconnue: " + os_error_text(errno);
  // A folder opens, but its bytes cannot be read: refused before any byte is announced.
  if (S_ISDIR(st.st_mode)) return "Ouverture de " + path + " impossible: " + os_error_text(EISDIR);
  file.size = static_cast<uint64_t>(st.st_size);
  // The address comes from the service's answer, so it is held to the configured rule before the
  // file is sent.
  if (!audio_separation::address_allowed(url, config.service))
    return kTransport + std::string("refused: ") + without_query(url);

  CloudRequest put;
  put.method = "PUT";
  put.url = url;
  put.headers = {"Content-Type: " + content_type};
  // The request points at the local `file`, which must therefore outlive perform(); both stay in
  // this scope until it returns.
  put.file_body = audio_separation::StreamedPart{&file, nullptr};
  put.connect_timeout = config.service.transfer_connect;
  // The bound grows with the size: by the rule stated for ShareUploadConfig, 65,536,000 bytes get
  // 900 + 1,000 = 1,900 s.
  put.total_timeout = audio_separation::transfer_timeout(config.service, file.size);
  put.low_speed_time = config.stall_timeout;
  put.read_body = false;
  try {
    // A refusal such as 403 comes back as a status and not as an error text, so the caller must
    // still test it with success().
    return audio_separation::perform(put, config.service).status;
  } catch (const TransportFailure& e) {
    return transport_error(e);
  }
}

std::optional<std::string> upload_share_video(const ShareVideoArgs& args, const std::optional<std::string>& ffprobe,
                                              const ShareUploadConfig& config) {
  std::string video_address;
  try {
    video_address = cloud_media::checked_base_url(args.base_url, config.service) + "/api/v1/shares/" +
                    cloud_media::path_segment(args.share_id) + "/video";
  } catch (const audio_separation::Refused& e) {
    return e.what();
  }
  // Probed before the addresses are asked for, so the probe's time is not taken from any limited
  // life they have.
  const std::optional<VideoFacts> facts = probe_facts(args.video_path, ffprobe);

  ShareUploadUrls urls;
  try {
    const CloudAnswer answer = ask_service(video_address + "/upload-url", "", args, config, true);
    // Tested before the body is parsed, so a refusal is reported by its code and not as an
    // unreadable answer.
    if (!success(answer.status)) return refused_by_server(answer.status);
    urls = read_upload_urls(answer.body);
  } catch (const TransportFailure& e) {
    return transport_error(e);
  } catch (const std::exception& e) {
    return kUnreadable + std::string(e.what());
  }

  bool has_poster = false;
  // A poster path that is not a regular file is passed over without a log line, and the
  // registration then says there is no poster.
  if (args.poster_path && local_separation::regular_file(*args.poster_path)) {
    const auto poster = put_presigned(urls.poster, *args.poster_path, "image/jpeg", config);
    if (const long* status = std::get_if<long>(&poster)) {
      // True only after a 2xx answer. Any other outcome is logged and the video still goes.
      has_poster = success(*status);
      if (!has_poster) diagnostic("poster PUT refuse | status=" + std::to_string(*status));
    } else {
      diagnostic("poster PUT echoue | " + std::get<std::string>(poster));
    }
  }

  const auto video = put_presigned(urls.video, args.video_path, "video/mp4", config);
  if (const std::string* error = std::get_if<std::string>(&video)) return *error;
  if (const long status = std::get<long>(video); !success(status)) return refused_by_server(status);

  // Reached only after a 2xx for the video, so the share is not told of a video that storage
  // refused. The status is enough here, so the answer's body is not read.
  try {
    const CloudAnswer answer =
        ask_service(video_address, registration_body(has_poster, args.title, facts), args, config, false);
    if (!success(answer.status)) return refused_by_server(answer.status);
  } catch (const TransportFailure& e) {
    return transport_error(e);
  }
  return std::nullopt;
}

}  // namespace vm::share_upload
