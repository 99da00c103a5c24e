/*
 * Brings supervised jobs to their end. supervise_job_end blocks until the child exits, passes the
 * outcome to the job's own ending, and then lets a queued request start. Endings of cache
 * renditions go through complete_rendition, which falls back to fail_rendition when filing fails,
 * so a job reports one result or the other. Both free the registry slot before they send their
 * event.
 */
#include "media/proxy/job_completion.hpp"

#include <algorithm>
#include <cstdio>

#include "media/proxy/cache.hpp"
#include "media/proxy/transcode.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::proxy {

namespace {

// Empty when there is nothing left to supervise.
std::optional<JobEnd> await_supervised_job(host::AppContext& app, JobRegistry& registry, const std::string& job_id,
                                           std::chrono::milliseconds poll) {
  JobEnd end;
  switch (await_job_end(registry, job_id, poll, end)) {
    case JobWait::Poisoned:
      return std::nullopt;
    case JobWait::Gone:
      // The slot left the registry during the wait, so no ending runs here, but a queued request
      // may now have room.
      try_spawn_next_queued(app);
      return std::nullopt;
    case JobWait::Ended:
      break;
  }
  return end;
}

}  // namespace

void supervise_job_end(host::AppContext& app, ProxyState& state, const std::string& job_id,
                       std::chrono::milliseconds poll, const std::function<void(const JobOutcome&)>& finish) {
  std::optional<JobEnd> ended = await_supervised_job(app, *state.registry, job_id, poll);
  if (!ended) return;
  // An exception from finish would skip the queue step below, so an ending has to handle its own
  // errors.
  finish(JobOutcome(std::move(*ended)));
  try_spawn_next_queued(app);
}

void fail_rendition(host::AppContext& app, ProxyState& state, const RenditionJob& job, const std::string& kind,
                    const std::string& message) {
  // Removed while the slot is still held: reserve_slot refuses a second job with the same folder
  // name until then, so the removal cannot hit a newer job's output.
  remove_tree(job.folder);
  release_job_slot(*state.registry, job.job_id);
  emit_event(app, "proxy:error", proxy_error_payload(job.job_id, kind, message));
}

void complete_rendition(host::AppContext& app, ProxyState& state, const RenditionJob& job,
                        const std::optional<std::string>& mp4) {
  try {
    record_rendition(app, job.key, job.folder, job.source, job.project_id, mp4);
  } catch (const std::exception& e) {
    // fail_rendition frees the slot itself, hence the return before the release below.
    fail_rendition(app, state, job, "ffmpeg", e.what());
    return;
  }
  release_job_slot(*state.registry, job.job_id);
  Json p = Json::object();
  p["jobId"] = job.job_id;
  p["proxyPath"] = lossy_utf8(job.master);
  p["sourceKey"] = job.key;
  emit_event(app, "proxy:complete", std::move(p));
}

std::optional<std::string> truncated_output_text(const std::string& folder, double source_duration) {
  const double produced = sum_playlist_duration(folder + "/output_video.m3u8");
  // A 100 s source has a tolerance of 5 s, so 94 s produced counts as truncated and 95 s as whole.
  // For a 20 s source 5 % would be 1 s, so the 2 s minimum applies.
  const double tolerance = std::max(0.05 * source_duration, 2.0);
  // The negated test also catches NaN, which a plain comparison with <= 0 would let through.
  if (!(source_duration > 0) || source_duration <= produced + tolerance) return std::nullopt;
  auto one_decimal = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return std::string(buf);
  };
  log_warn("velmaris::proxy", "[proxy] truncated output detected: proxy " + one_decimal(produced) + "s vs source " +
                                  one_decimal(source_duration) + "s (tolerance " + one_decimal(tolerance) +
                                  "s) — refusing to cache");
  return "Sortie tronquée : " + one_decimal(produced) + "s sur " + one_decimal(source_duration) +
         "s. La source est peut-être corrompue autour de " + one_decimal(produced) + "s.";
}

ProgressHandler rendition_progress_events(host::AppContext& app, const std::string& job_id) {
  // The handler keeps a pointer to the context and runs on the reader's thread, so the context
  // must outlive that thread. The job id is copied.
  host::AppContext* ctx = &app;
  return [ctx, job_id](double t, double pct, double eta) {
    Json p = Json::object();
    p["jobId"] = job_id;
    p["percent"] = pct;
    p["currentTimeSec"] = t;
    p["etaSec"] = eta;
    emit_event(*ctx, "proxy:progress", std::move(p));
  };
}

}  // namespace vm::proxy
