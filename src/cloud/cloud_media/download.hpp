// The download of a cloud project's online media into one local MP4: FFmpeg copies the first
// video stream of one playlist and the first audio stream of another, both read through the
// loopback relay, into "cloud-export/<id>.mp4" of the application cache, reporting seconds of
// media as "cloud-media://download-progress".
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::host {
class EventBus;
}

namespace vm::cloud_media {

inline constexpr const char* kDownloadProgressEvent = "cloud-media://download-progress";
inline constexpr std::size_t kDownloadTailLines = 40;

// The one argument of download_cloud_media, under the key `args`.
struct CloudMediaDownloadArgs {
  std::string project_id;
  std::string video_url;
  std::string audio_url;
  std::string bearer_token;
  double total_duration_sec = 0;
};

// Every key required; the dispatcher's texts for a missing key or a wrong type.
CloudMediaDownloadArgs read_cloud_media_download_args(const Json& v);

// One cancel flag shared by every download: each download clears it, the cancel command
// raises it, and a running download looks at it while FFmpeg runs.
struct CloudDownloadState {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// A failure of the download, its text answered as it is.
struct DownloadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The project id reduced to its ASCII letters, digits and hyphens, then ".mp4".
std::string download_file_name(const std::string& project_id);

// "<cache>/cloud-export/<download_file_name>", the folder created with its parents (0777 before
// the umask). Throws DownloadError "app_cache_dir failed: {}" when the cache folder is unknown,
// or the system's error text alone when the folder cannot be created.
std::string cloud_export_download_path(const std::string& project_id);

// The inputs FFmpeg reads: loopback relay URLs.
struct DownloadInputs {
  std::string video;
  std::string audio;
};

// The 36 arguments after the executable: "-nostdin", "-y", each input with its network options
// and "-protocol_whitelist" "http,tcp,crypto", the two maps, stream copy, "-progress" "pipe:2",
// "-nostats", then `output`.
std::vector<std::string> cloud_download_args(const DownloadInputs& inputs, const std::string& output);

// The progress payload of one FFmpeg line, when it is a position report with a usable value:
// {processedSec: min(max(value, 0), total), totalSec: total}.
std::optional<Json> download_progress(const std::string& line, double total_sec);

// `totalDurationSec` when above 0, else 0 (NaN included).
double clamped_total(double total_duration_sec);

// What a run ended with.
struct RunOutcome {
  enum class Kind { Finished, Cancelled, Failed } kind = Kind::Failed;
  std::string tail;  // FFmpeg's last kept lines joined by line feeds
};

// Runs FFmpeg to its end on the calling thread, writing `partial` (a temporary sibling of the
// output), emitting progress on `events`. Throws DownloadError for a failure to start FFmpeg or
// to follow it ("Lancement de FFmpeg impossible: {}", "stderr FFmpeg indisponible", "Attente
// de FFmpeg impossible: {}", ...). The partial file is left to the caller.
RunOutcome run_ffmpeg_cloud_download(host::EventBus& events, const std::string& ffmpeg, const DownloadInputs& inputs,
                                     const std::string& partial, double total_sec, const std::atomic<bool>& cancel);

// "FFmpeg a échoué (téléchargement du média en ligne).\n" followed by the tail.
std::string ffmpeg_failure_text(const std::string& tail);

// The temporary sibling FFmpeg writes for `output` (ends in ".mp4" so FFmpeg picks its muxer);
// partial files left by a process that has ended are removed first.
std::string partial_download_path(const std::string& output);
// fsync of the partial file, then its rename over `output`. Throws DownloadError.
void publish_download(const std::string& partial, const std::string& output);
// Removes a file; failures are ignored.
void remove_quietly(const std::string& path);

}  // namespace vm::cloud_media
