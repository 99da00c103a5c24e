// How the supervisors of transcode, remux and share end their jobs. Each waits for its child
// through supervise_job_end, which runs the job's own ending and then lets the queue move on.
// Transcode and remux write renditions of the proxy cache and end them alike: the cache entry
// with "proxy:complete", or the folder removed with "proxy:error"; they report "proxy:progress"
// alike too.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "media/proxy/jobs.hpp"

namespace vm::proxy {

// How a supervised job's child ended.
class JobOutcome {
 public:
  explicit JobOutcome(JobEnd end) : end_(std::move(end)) {}
  bool succeeded() const { return end_.status.success(); }
  bool cancelled() const { return end_.cancelled; }
  const ExitStatus& status() const { return end_.status; }
  // FFmpeg's last error lines (last_error_lines: waits up to 2 s for its reader to drain).
  std::string error_lines() const { return last_error_lines(*end_.tail, *end_.tail_done); }

 private:
  JobEnd end_;
};

// Waits for the child of `job_id` (polling every `poll`), hands its outcome to `finish`, then
// starts the next queued request. Nothing is finished when the registry is poisoned, or when a
// cancel took the job (the queue moves on then too).
void supervise_job_end(host::AppContext& app, ProxyState& state, const std::string& job_id,
                       std::chrono::milliseconds poll, const std::function<void(const JobOutcome&)>& finish);

// A transcode or remux writing one rendition of the proxy cache.
struct RenditionJob {
  std::string job_id;
  std::string key;     // the cache key, also the entry folder's name
  std::string folder;  // the entry folder
  std::string master;  // its master playlist
  std::string source;
  std::string project_id;
};

// A failed rendition: its folder removed, its slot freed, then "proxy:error" {jobId, kind,
// message}.
void fail_rendition(host::AppContext& app, ProxyState& state, const RenditionJob& job, const std::string& kind,
                    const std::string& message);
// A finished rendition: filed in the cache (with `mp4`, the entry's MP4 copy, when there is one),
// its slot freed, then "proxy:complete" {jobId, proxyPath, sourceKey}. When it cannot be filed
// the job fails (kind "ffmpeg") with record_rendition's text.
void complete_rendition(host::AppContext& app, ProxyState& state, const RenditionJob& job,
                        const std::optional<std::string>& mp4);
// "Sortie tronquée : …" (and a log line) when the rendition's picture playlist in `folder` is
// shorter than the source's `source_duration` beyond the tolerance (5 %, at least 2 s): FFmpeg
// can end with success on a source cut short. Nothing when it is whole or the duration unknown.
std::optional<std::string> truncated_output_text(const std::string& folder, double source_duration);

// The rendition's "proxy:progress" events: {jobId, percent, currentTimeSec, etaSec}.
ProgressHandler rendition_progress_events(host::AppContext& app, const std::string& job_id);

}  // namespace vm::proxy
