/*
 * Fetches separate video and audio inputs with FFmpeg and joins them, without re-encoding, into
 * one MP4 in the cloud-export cache folder. The final path comes first, then a partial sibling
 * derived from it; FFmpeg writes to the partial, and publish_download moves it over the final
 * name, so it should be called only after a Finished outcome. While FFmpeg runs, its lines are
 * split into progress events and a short tail of error text. Errors in the steps themselves are
 * DownloadError, but a failed or cancelled run is an ordinary outcome.
 */
#include "cloud/cloud_media/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "engines/ffmpeg/position_report.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/events.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::cloud_media {

CloudMediaDownloadArgs read_cloud_media_download_args(const Json& v) {
  using host::ArgField;
  CloudMediaDownloadArgs a;
  host::read_record(v, {"CloudMediaDownloadArgs"},
                    {ArgField("projectId", a.project_id), ArgField("videoUrl", a.video_url),
                     ArgField("audioUrl", a.audio_url), ArgField("bearerToken", a.bearer_token),
                     ArgField("totalDurationSec", a.total_duration_sec)});
  return a;
}

// Keeps ASCII letters, digits and '-' only, so no separator or dot from the id reaches the path:
// "../ab-1" becomes "ab-1.mp4". An id with none of these characters gives ".mp4".
std::string download_file_name(const std::string& project_id) {
  std::string name;
  for (unsigned char c : project_id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
      name.push_back(static_cast<char>(c));
  return name + ".mp4";
}

std::string cloud_export_download_path(const std::string& project_id) {
  std::string cache;
  try {
    cache = host::app_cache_dir();
  } catch (const std::exception& e) {
    throw DownloadError(std::string("app_cache_dir failed: ") + e.what());
  }
  const std::string dir = cache + "/cloud-export";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // 0777 before the umask
  if (ec) throw DownloadError(os_error_text(ec.value()));
  return dir + "/" + download_file_name(project_id);
}

std::vector<std::string> cloud_download_args(const DownloadInputs& inputs, const std::string& output) {
  // "-nostdin" leads, as for every FFmpeg child; the token never appears here: the relay adds it.
  std::vector<std::string> a{"-nostdin", "-y"};
  // FFmpeg applies options before "-i" to the next input only, so the whole group is repeated for
  // each one. "-rw_timeout" is in microseconds, here 15 s.
  for (const std::string* input : {&inputs.video, &inputs.audio})
    a.insert(a.end(), {"-rw_timeout", "15000000", "-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max",
                       "5", "-protocol_whitelist", "http,tcp,crypto", "-i", *input});
  // Takes the first video stream of input 0 and the first audio stream of input 1, in the order of
  // the loop above. Progress goes to standard error, mixed with messages, which is why the line
  // callback has to sort them.
  a.insert(a.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c", "copy", "-progress", "pipe:2", "-nostats", lossy_utf8(output)});
  return a;
}

// The comparison is also false for NaN, so that becomes 0 like a negative total.
double clamped_total(double total_duration_sec) { return total_duration_sec > 0 ? total_duration_sec : 0.0; }

std::optional<Json> download_progress(const std::string& line, double total_sec) {
  const std::optional<double> seconds = position_report_seconds(line);
  if (!seconds) return std::nullopt;
  // Raised to 0 first, then capped at the total: with 120 s, a report of 130 gives 120 and one of
  // -0.5 gives 0. A total of 0 keeps the position at 0.
  const double processed = std::min(std::max(*seconds, 0.0), total_sec);
  Json p = Json::object();
  p["processedSec"] = processed;
  p["totalSec"] = total_sec;
  return p;
}

// Blocks until FFmpeg ends or is cancelled, and leaves the partial file as it is in either case.
RunOutcome run_ffmpeg_cloud_download(host::EventBus& events, const std::string& ffmpeg, const DownloadInputs& inputs,
                                     const std::string& partial, double total_sec, const std::atomic<bool>& cancel) {
  ChildProcess child;
  try {
    child = spawn_ffmpeg(ffmpeg, cloud_download_args(inputs, partial));
  } catch (const std::system_error& e) {
    throw DownloadError("Lancement de FFmpeg impossible: " + os_error_text(e.code().value()));
  }
  FfmpegErrorTail tail(kDownloadTailLines);
  FfmpegWaitOutcome outcome;
  try {
    // Looks at the cancel flag after every line and every 10 ms, so a silent FFmpeg (a stalled
    // input) is stopped too.
    outcome = wait_for_ffmpeg_process(child, cancel, [&](std::string line) {
      if (auto progress = download_progress(line, total_sec)) {
        // An event that cannot be delivered must not end the download, so the exception stops
        // here.
        try {
          events.emit(kDownloadProgressEvent, std::move(*progress));
        } catch (...) {
        }
        return;
      }
      // Other progress keys and blank lines are dropped so that they do not push real messages out
      // of the limited tail.
      if (is_ffmpeg_progress_kv(line) || ffmpeg_text::trim(line).empty()) return;
      tail.push(std::move(line));
    });
  } catch (const FfmpegError& e) {
    throw DownloadError(e.what());
  }
  // Cancellation is tested before the exit status, since a stopped FFmpeg would otherwise be
  // reported as Failed.
  const RunOutcome::Kind kind = outcome.cancelled()          ? RunOutcome::Kind::Cancelled
                                : outcome.status.success() ? RunOutcome::Kind::Finished
                                                           : RunOutcome::Kind::Failed;
  return {kind, tail.last_lines(kDownloadTailLines)};
}

std::string ffmpeg_failure_text(const std::string& tail) {
  return "FFmpeg a échoué (téléchargement du média en ligne).\n" + tail;
}

std::string partial_download_path(const std::string& output) {
  // The cleanup runs before the new name is made and handed out, so it cannot touch this run's
  // partial file.
  host::remove_stale_siblings(output);
  // FFmpeg picks the container from the file extension, so the temporary name must end in ".mp4"
  // too.
  return host::temporary_sibling(output) + ".mp4";
}

void publish_download(const std::string& partial, const std::string& output) {
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw DownloadError("open " + partial + ": " + os_error_text(errno));
  // The data is flushed before the rename, so after a crash the final name should not point at
  // content that never reached the disk.
  const int synced = ::fsync(fd);
  // Saved at once because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (synced != 0) throw DownloadError("fsync " + partial + ": " + os_error_text(err));
  // Replaces an existing output in one step; readers see the old file or the new one.
  if (::rename(partial.c_str(), output.c_str()) != 0)
    throw DownloadError("rename " + partial + " to " + output + ": " + os_error_text(errno));
  // Syncs the folder after the rename, because the new name is an entry of the folder and not part
  // of the file's data.
  host::sync_parent_folder(output);
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports failure without throwing, and a missing file is no error; the
  // result is ignored.
  std::filesystem::remove(path, ec);
}

}  // namespace vm::cloud_media
