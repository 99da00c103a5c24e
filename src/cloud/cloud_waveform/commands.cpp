/*
 * Serves the two waveform commands: the handlers read the arguments, then leave the file, FFmpeg
 * and network waits to a job on the blocking pool. An upload takes the project's cache file, or
 * computes it, puts the sentinel in its header and sends the bytes. A download fetches a file,
 * checks it against the expected source and the cloud grid, and only then replaces the cache. Both
 * find the cache from the project id and the kind, so they work on the same file.
 */
#include "cloud/cloud_waveform/commands.hpp"

#include <cstdio>
#include <memory>

#include "cloud/cloud_media/request_checks.hpp"
#include "cloud/cloud_media/sync_requests.hpp"
#include "cloud/cloud_waveform/cloud_file.hpp"
#include "cloud/cloud_waveform/extraction.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "storage/project/errors.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/blocking_answer.hpp"
#include "media/waveform/waveform_cache.hpp"
#include "media/waveform/waveform_paths.hpp"

namespace vm::cloud_waveform {

namespace {

using namespace std::chrono_literals;

// The whole exchange of either command; a downloaded file is at most this large (about 2,000
// bytes of peaks a second: some 37 hours of sound).
const cloud_media::SyncLimits kLimits{300'000ms, 30'000ms, 60'000ms, 256u << 20};

// One whole line on standard error, which the log keeps as a warning.
void diagnostic(const std::string& text) {
  // Built whole before the single write, so that output from another thread cannot fall between
  // the tag and the text.
  const std::string line = "[cloud_waveform] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The cache file with the identity as its source path: reused when valid, else computed (and
// kept locally, a failed write changing nothing for the upload).
std::string cache_bytes(const UploadCloudWaveformArgs& a, const std::string& cache_path, const FfmpegState& ffmpeg) {
  // The identity is only the name the cache bears; the sound is still read from source_path when
  // cache_identity is given.
  const std::string identity = a.cache_identity.value_or(a.source_path);
  if (auto reused = read_valid_local_cache(cache_path, identity)) return std::move(*reused);
  // Asked for only when the cache cannot be reused. It stands outside the try, so an error from
  // here keeps its own text.
  const std::string ffmpeg_path = ffmpeg.ffmpeg_path();
  waveform::WaveformCachePayload payload;
  try {
    payload = extract_waveform_payload(a.source_path, a.secondary_source_path, ffmpeg_path);
  } catch (const CloudWaveformError&) {
    // Already worded for the interface. This handler must come first, as the type derives from
    // std::runtime_error and the next one would add its prefix.
    throw;
  } catch (const std::exception& e) {
    throw CloudWaveformError(std::string("extraction task join: ") + e.what());
  }
  // The extraction names the payload after source_path. Without this change a cache stored under
  // another identity would fail the name test on the next upload and be computed again.
  payload.source_path = identity;
  std::string bytes = waveform::serialize_payload(payload);
  try {
    host::write_file_atomic(cache_path, bytes);
  } catch (const std::exception&) {
  }
  return bytes;
}

// Answers null once every step has returned; a step that throws ends the command before the log
// line.
Json upload(const UploadCloudWaveformArgs& a, const audio_separation::CloudJobConfig& config, const FfmpegState& ffmpeg) {
  const std::string kind = a.kind.value_or("mix");
  // The defaulted kind serves both the cache path and the address, so the service is told the kind
  // whose file it receives.
  const std::string cache_path = waveform::resolve_waveform_path(a.project_id, kind);
  // Every value of the address is checked before any work: a refusal sends nothing.
  const std::string address = cloud_media::checked_base_url(a.base_url, config) + "/api/v1/projects/" +
                              cloud_media::path_segment(a.project_id) + "/media/waveform?shareMediaKey=" +
                              cloud_media::query_value(a.share_media_key) + "&kind=" + cloud_media::query_value(kind);
  // Only the bytes sent carry the sentinel. The file on disk keeps the identity, which the next
  // upload compares.
  const std::string cloud_bytes = rewrite_source_path(cache_bytes(a, cache_path, ffmpeg), a.sentinel);
  cloud_media::put_file(address, a.bearer_token, "application/octet-stream", cloud_bytes, kLimits, config,
                        "upload waveform");
  diagnostic("peaks uploadés pour " + a.project_id);
  return nullptr;
}

// True means the cache was replaced. False means there was nothing to store or the file was
// refused, and the previous cache stays as it was.
Json download(const DownloadCloudWaveformArgs& a, const audio_separation::CloudJobConfig& config) {
  const std::string url = cloud_media::checked_service_url(a.url, config);
  const std::string cache_path = waveform::resolve_waveform_path(a.project_id, a.kind.value_or("mix"));
  const std::optional<std::string> body = cloud_media::get_file(url, a.bearer_token, kLimits, config, "download waveform");
  if (!body) return false;
  // An unfit file is not an error for the interface: the reason goes to the log and the answer is
  // false.
  if (auto reason = validate_cloud_waveform(*body, a.expected_source_path)) {
    diagnostic("fichier en ligne invalide, ignoré: " + *reason);
    return false;
  }
  // Replaced whole: a cut write leaves the previous file, never half of this one.
  try {
    host::write_file_atomic(cache_path, *body);
  } catch (const std::exception& e) {
    // Unlike in an upload, where the bytes can still be sent, the stored file is the whole result
    // here, so a failed write is reported.
    throw CloudWaveformError("write waveform cache: " + storage::io_error_text(e));
  }
  return true;
}

}  // namespace

UploadCloudWaveformArgs read_upload_args(const Json& v) {
  UploadCloudWaveformArgs a;
  host::read_record(v, {"UploadCloudWaveformArgs", false},
                    {{"projectId", a.project_id},
                     {"sourcePath", a.source_path},
                     {"sentinel", a.sentinel},
                     {"shareMediaKey", a.share_media_key},
                     {"bearerToken", a.bearer_token},
                     {"baseUrl", a.base_url},
                     {"kind", a.kind},
                     {"secondarySourcePath", a.secondary_source_path},
                     {"cacheIdentity", a.cache_identity}});
  return a;
}

DownloadCloudWaveformArgs read_download_args(const Json& v) {
  DownloadCloudWaveformArgs a;
  host::read_record(v, {"DownloadCloudWaveformArgs", false},
                    {{"projectId", a.project_id},
                     {"url", a.url},
                     {"bearerToken", a.bearer_token},
                     {"expectedSourcePath", a.expected_source_path},
                     {"kind", a.kind}});
  return a;
}

void register_cloud_waveform_commands(host::CommandTable& table, audio_separation::CloudConfigSource config) {
  table.add_async("upload_cloud_waveform", [config](host::Invocation& inv) -> Json {
    const UploadCloudWaveformArgs a = inv.read("args", read_upload_args);
    std::shared_ptr<FfmpegState> ffmpeg = inv.state<FfmpegState>("ffmpegState");
    // The job holds its own copy of the arguments and a share of the FFmpeg state, so it needs
    // nothing local to the handler. config() is called inside it, once for each run.
    return host::answer_from_blocking_pool(inv, [a, ffmpeg, config]() -> Json { return upload(a, config(), *ffmpeg); });
  });
  table.add_async("download_cloud_waveform", [config](host::Invocation& inv) -> Json {
    const DownloadCloudWaveformArgs a = inv.read("args", read_download_args);
    return host::answer_from_blocking_pool(inv, [a, config]() -> Json { return download(a, config()); });
  });
}

}  // namespace vm::cloud_waveform
