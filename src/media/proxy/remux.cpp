/*
 * Makes HLS remuxes of videos, with stems as extra audio, copies a playlist into an MP4, and
 * clears the remuxes of a source. Starting a remux computes the cache key, answers from the cache
 * when it can, and otherwise reserves a registry slot, empties the folder, starts FFmpeg and fills
 * the slot. Two threads then follow the job: a watcher of the growing playlist and a supervisor
 * that checks the end and completes or fails the rendition. The registry is the state shared
 * between these threads, the start and the clearing, which may take a slot away while a job is
 * running.
 */
#include "media/proxy/remux.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engines/ffmpeg/error_summary.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/allowlist.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/commands.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/job_completion.hpp"
#include "media/proxy/master_playlist.hpp"
#include "media/proxy/transcode.hpp"
#include "storage/stems/stem_id.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/commands.hpp"

namespace fs = std::filesystem;

namespace vm::proxy {

namespace {

constexpr std::string_view kLogTarget = "velmaris::proxy";
// A stream copy of even a long proxy takes seconds; the bound only stops a stalled FFmpeg.
constexpr std::chrono::hours kMp4CopyTimeout{2};

// Folds ASCII letters only, so the result does not depend on the locale.
std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Lets a symbolic link and its target compare equal. A path that cannot be resolved, such as one
// deleted since, is compared as written. realpath allocates with malloc, hence std::free.
std::string canonical_or_same(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> c(::realpath(path.c_str(), nullptr), &std::free);
  return c ? std::string(c.get()) : path;
}

struct StemStamp {
  std::string stem_id;
  FileStamp stamp;
};

struct RemuxRun {
  RenditionJob rendition;
  std::vector<StemStamp> stems;  // the stem files as they were when the remux started
  double source_duration = 0;
};

// `run` is taken by value so that the thread owns what the callback refers to.
void remux_supervisor(host::AppContext& app, std::shared_ptr<ProxyState> state, RemuxRun run) {
  const RenditionJob& job = run.rendition;
  // A stream copy ends in a few seconds: its end is looked for often, so the rendition is
  // announced as soon as FFmpeg is done.
  supervise_job_end(app, *state, job.job_id, std::chrono::milliseconds(10), [&](const JobOutcome& end) {
    if (!end.succeeded()) {
      fail_rendition(app, *state, job, end.cancelled() ? "cancelled" : "ffmpeg",
                     "remux ffmpeg exited " + exit_status_text(end.status()) + "\n" + end.error_lines());
      return;
    }
    // A successful exit is not enough: the output is also measured against the source duration
    // before it may be completed.
    if (auto truncated = truncated_output_text(job.folder, run.source_duration)) {
      fail_rendition(app, *state, job, "ffmpeg", *truncated);
      return;
    }
    // Written before the rendition is announced, so a stem added right afterwards finds the stamps
    // and leaves the finished stems alone.
    for (const auto& s : run.stems) write_stem_stamp(job.folder, s.stem_id, s.stamp.mtime, s.stamp.size);
    complete_rendition(app, *state, job, std::nullopt);
  });
}

}  // namespace

std::vector<std::string> remux_video_args(const std::string& codec, bool rotated) {
  if (!rotated && (codec == "h264" || codec == "hevc")) return {"-c:v", "copy"};
  return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"};
}

// One codec choice covers all audio outputs, so a single unsuitable track or any stem has
// everything encoded: "aac" with "mp3" is copied, "aac" with "ac3" becomes stereo AAC for both.
// Without audio no option is given.
std::vector<std::string> remux_audio_args(const std::vector<AudioTrackInfo>& tracks, bool any_stem) {
  if (!any_stem && tracks.empty()) return {};
  bool copyable = !any_stem;
  for (const auto& t : tracks) {
    const std::string c = ascii_lower(t.codec);
    if (c != "aac" && c != "mp3") copyable = false;
  }
  if (copyable) return {"-c:a", "copy"};
  return {"-c:a", "aac", "-b:a", "256k", "-ac", "2"};
}

// Input 0 is the source and stem k is input k. Two tracks and one stem give the maps 0:v:0, 0:a:0,
// 0:a:1 and 1:a:0. Tracks come before stems here and in the call of build_var_stream_map; the two
// orders must agree, or playlists would name the wrong audio. The output names have no folder and
// so land in FFmpeg's working directory.
std::vector<std::string> build_remux_args(const RemuxOptions& o) {
  std::vector<std::string> a{"-y", "-i", o.source};
  for (const auto& s : o.stems) a.insert(a.end(), {"-i", s.path});
  a.insert(a.end(), {"-map", "0:v:0"});
  for (size_t i = 0; i < o.audio_tracks.size(); ++i) a.insert(a.end(), {"-map", "0:a:" + std::to_string(i)});
  for (size_t k = 1; k <= o.stems.size(); ++k) a.insert(a.end(), {"-map", std::to_string(k) + ":a:0"});
  for (auto& v : remux_video_args(o.video_codec, o.rotated)) a.push_back(std::move(v));
  for (auto& v : remux_audio_args(o.audio_tracks, !o.stems.empty())) a.push_back(std::move(v));
  std::vector<std::string> ids;
  for (const auto& s : o.stems) ids.push_back(s.stem_id);
  // The "event" type only appends to the playlist and drops no segment, so it can be played from
  // the start while FFmpeg still writes.
  a.insert(a.end(), {"-map_metadata", "-1", "-f", "hls", "-hls_time", "6", "-hls_playlist_type", "event",
                     "-master_pl_name", "master.m3u8", "-hls_segment_filename", "segment_%v_%03d.ts",
                     "-var_stream_map", build_var_stream_map(o.audio_tracks, ids), "-progress", "pipe:1", "-nostats",
                     "output_%v.m3u8"});
  return a;
}

std::unique_ptr<TranscodeJob> start_remux(const RemuxOptions& o, const std::shared_ptr<JobThreads>& threads,
                                          ProgressHandler progress) {
  return start_hls_job(o.ffmpeg_path, build_remux_args(o), o.master_playlist, o.duration_sec, threads,
                       std::move(progress));
}

// Reports failure by false and a log line instead of throwing. "+faststart" moves the index to the
// front, so playback can begin before the whole file is read.
bool run_mp4_remux(const std::string& ffmpeg, const std::string& playlist, const std::string& output) {
  SpawnOptions so;
  so.argv = ffmpeg_argv(ffmpeg, {"-y", "-i", playlist, "-c", "copy", "-movflags", "+faststart", "-map", "0", output});
  RunResult run;
  try {
    run = run_with_timeout(so, kMp4CopyTimeout);
  } catch (const std::system_error& e) {
    log_warn(kLogTarget, "[proxy] ffmpeg remux spawn failed: " + os_error_text(e.code().value()));
    return false;
  }
  if (run.status && run.status->success()) return true;
  const std::string status = run.status ? exit_status_text(*run.status) : "None";
  log_warn(kLogTarget, "[proxy] ffmpeg remux exited with status " + status + "\n" +
                           ffmpeg_error_summary(lossy_utf8(run.err)));
  std::error_code ec;
  // Removes what a failed or ended run left, so a partial file is not taken for a result. The
  // error code form does not throw when there is nothing to remove.
  fs::remove(output, ec);
  return false;
}

StartRemuxArgs read_start_remux_args(const Json& v) {
  StartRemuxArgs a;
  host::read_record(v, {"StartRemuxArgs", true},
                    {{"sourcePath", a.source_path},
                     {"projectId", a.project_id},
                     {"stemPaths", a.stem_paths, read_stem_paths, host::Presence::Optional},
                     {"videoOnly", a.video_only, host::Presence::Optional}});
  return a;
}

Json to_json(const RemuxStartResult& r) {
  Json j = Json::object();
  j["jobId"] = r.job_id;
  j["cached"] = r.cached;
  j["proxyPath"] = r.proxy_path ? Json(*r.proxy_path) : Json(nullptr);
  j["sourceKey"] = r.source_key;
  return j;
}

RemuxStartResult proxy_start_remux(host::AppContext& app, ProxyState& state, CacheState& cache,
                                   const FfmpegState& ffmpeg, const StartRemuxArgs& args) {
  if (!file_stamp(args.source_path)) throw ProxyError(source_not_found_text(args.source_path));
  try {
    // Every id is checked, including those of stems that are dropped later because their file is
    // missing or only video is wanted.
    for (const auto& s : args.stem_paths) stems::validate_stem_id(s.stem_id);
  } catch (const std::runtime_error& e) {
    throw ProxyError(e.what());
  }
  const std::string ffmpeg_path = ffmpeg.ffmpeg_path();
  const std::string ffprobe_path = ffmpeg.ffprobe_path();
  const VideoInfo info = probe_video_info(args.source_path, ffprobe_path);

  std::vector<StemInput> stems;
  if (!args.video_only)
    for (const auto& s : args.stem_paths)
      if (is_regular_file(s.path)) stems.push_back({s.stem_id, s.path});
  const std::string key = compute_playback_remux_key(args.source_path, stems, args.video_only);
  const std::string job_id = "remux-" + key + "-" + args.project_id;

  if (auto path = cache.lookup_validated(key, info.duration_sec)) return {job_id, true, lossy_utf8(*path), key};

  auto shared = app.states().try_get<ProxyState>();
  // The supervisor needs shared ownership, which the reference `state` cannot give. The managed
  // object must be this same one, or the thread would follow another registry.
  if (!shared || shared.get() != &state) throw ProxyError("proxy state not managed");
  const std::string folder = cache.dir() + "/" + key;
  JobSlot slot;
  slot.kind = JobKind::Remux;
  slot.folder_name = key;
  slot.key = key;
  slot.folder = folder;
  slot.source_path = args.source_path;
  slot.project_id = args.project_id;
  // Reserved before the folder is touched: clearing it first could delete the segments of a remux
  // still being written under the same key.
  const Reservation r = reserve_slot(*state.registry, job_id, std::move(slot), false);
  if (r.outcome != Reserve::Reserved) return {r.job_id, false, std::nullopt, key};  // already being made

  std::shared_ptr<std::atomic<bool>> cancelled;
  RemuxOptions o;
  try {
    remove_tree(folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ProxyError("create remux dir: " + os_error_text(ec.value()));
    o.source = args.source_path;
    o.master_playlist = folder + "/master.m3u8";
    // For video only, both the tracks and the stems stay empty, so the command maps no audio.
    if (!args.video_only) o.audio_tracks = info.audio_tracks;
    o.stems = stems;
    o.video_codec = info.video_codec;
    o.rotated = is_rotated(info);
    o.ffmpeg_path = ffmpeg_path;
    o.duration_sec = info.duration_sec;
    auto job = start_remux(o, state.threads, rendition_progress_events(app, job_id));
    // Copied out before the job is moved into the slot, because the watcher needs the flag
    // afterwards.
    cancelled = job->cancelled;
    // proxy_clear_remux can take the reserved slot out while FFmpeg is being started. When the
    // slot cannot be filled, neither thread is started.
    if (!fill_slot(*state.registry, job_id, std::move(job))) return {job_id, false, std::nullopt, key};
  } catch (...) {
    // Without this the slot would stay reserved with no job behind it, and later requests would be
    // told the remux is already being made.
    release_job_slot(*state.registry, job_id);
    throw;
  }

  RemuxRun run{{job_id, key, folder, o.master_playlist, args.source_path, args.project_id}, {}, info.duration_sec};
  for (const auto& s : stems)
    if (auto st = file_stamp(s.path)) run.stems.push_back({s.stem_id, *st});
  const bool expects_audio = !args.video_only && !info.audio_tracks.empty();
  host::AppContext* ctx = &app;
  start_live_watcher(app, state.threads, {job_id, key, folder, o.master_playlist, expects_audio}, cancelled,
                     std::chrono::milliseconds(100));
  // The copy of `shared` keeps the state alive for the thread; `ctx` is a plain pointer, so the
  // application context must outlive it.
  start_thread(state.threads, [ctx, shared, run] { remux_supervisor(*ctx, shared, run); });
  return {job_id, false, std::nullopt, key};
}

void proxy_clear_remux(host::AppContext& app, ProxyState& state, CacheState& cache, const std::string& source_path) {
  (void)app;
  const std::string wanted = canonical_or_same(source_path);
  std::vector<JobSlot> stopped;
  {
    // The optional lets the lock be taken inside the try and still be held until the end of the
    // block.
    std::optional<JobRegistry::Lock> map;
    try {
      map.emplace(state.registry->lock());
    } catch (const PoisonedError& e) {
      throw ProxyError(e.what());
    }
    for (auto it = (*map)->begin(); it != (*map)->end();) {
      const JobSlot& s = it->second;
      // A slot marked as finishing is left in place.
      if (s.kind == JobKind::Remux && !s.finishing && canonical_or_same(s.source_path) == wanted) {
        stopped.push_back(std::move(it->second));
        it = (*map)->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : stopped) {
    // The job must end before its folder is removed, or FFmpeg could go on writing into it.
    s.job.reset();  // killed and reaped outside the lock
    remove_tree(s.folder);
  }

  // Finished remuxes of the source: its cache entries other than its transcode proxies.
  std::vector<std::string> transcode_keys;
  try {
    // Both forms of the proxy key are needed, with and without `video_only`, since the loop below
    // spares exactly these two.
    transcode_keys = {compute_playback_key(source_path, false), compute_playback_key(source_path, true)};
    remove_tree(cache.dir() + "/remux-tmp/" + compute_source_key(source_path));
  } catch (const std::exception&) {
    return;  // the source is gone: its renditions cannot be told apart from its proxies
  }
  for (const auto& [key, entry] : cache.list_entries()) {
    if (canonical_or_same(entry.source_path) != wanted) continue;
    if (key == transcode_keys[0] || key == transcode_keys[1]) continue;
    // An entry that cannot be dropped does not keep the others from being cleared.
    try {
      cache.invalidate(key);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace vm::proxy
