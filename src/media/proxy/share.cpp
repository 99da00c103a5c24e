/*
 * Turns a project's video and stems into one finished HLS folder, or hands back the one already
 * there or under way. The key is computed from the source, the stems and the profile, and it names
 * the folder, the marker and the job slot, so equal inputs meet in the same place. A call reserves
 * the slot first, then looks at the cache, then probes the source and starts either a transcode or
 * a remux. A supervisor thread takes over from there: it checks the output, writes the marker,
 * frees the slot and sends the final event. The audience object is shared by slot, progress
 * handler and supervisor, so projects that join later are reached too.
 */
#include "media/proxy/share.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "engines/ffmpeg/setup.hpp"
#include "media/proxy/allowlist.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/commands.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/hwaccel.hpp"
#include "media/proxy/job_completion.hpp"
#include "media/proxy/master_playlist.hpp"
#include "media/proxy/probe.hpp"
#include "media/proxy/remux.hpp"
#include "media/proxy/transcode.hpp"
#include "storage/stems/stem_id.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/commands.hpp"

namespace fs = std::filesystem;

namespace vm::proxy {

namespace {

constexpr std::string_view kLogTarget = "velmaris::cloud-media";
constexpr uint64_t kCopyLimit = 524'288'000;  // 500 MiB

Json share_event(const std::string& project_id, const std::string& key) {
  Json p = Json::object();
  p["projectId"] = project_id;
  p["shareMediaKey"] = key;
  return p;
}

// Sends the closing event to the projects in the audience. Success carries percent 100 and no
// error; a failure carries the error and leaves percent out, so "done" alone does not mean the
// rendition exists.
void emit_done(host::AppContext& app, const ShareAudience& audience, const std::string& key,
               const std::optional<std::string>& error) {
  for (const auto& project : audience.project_ids()) {
    Json p = share_event(project, key);
    if (!error) p["percent"] = 100.0;
    p["done"] = true;
    if (error) p["error"] = *error;
    emit_event(app, "cloud-media://gen-progress", std::move(p));
  }
}

// The marker goes before the folder: if the process dies between the two steps, what remains is a
// folder without a marker, which counts as unfinished.
void remove_rendition(const std::string& folder, const std::string& marker) {
  ::unlink(marker.c_str());
  remove_tree(folder);
}

// Writes the profile text to a temporary file and renames it into place, so the marker's name
// appears only once its content is complete. The reader tests only that the file exists, not what
// it contains.
bool write_marker(const std::string& marker) {
  const std::string tmp = marker + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "we");
  if (!f) return false;
  // The flush must come before fsync, which only sees what has left the stdio buffer. The rename
  // waits for both.
  bool ok = std::fputs(kShareProfile, f) >= 0 && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  // fclose stands on the left of && so that the file is closed even when an earlier step failed.
  ok = std::fclose(f) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), marker.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

// What the supervisor needs after the starting call has returned, held by value because that
// call's locals are gone by then.
struct ShareRun {
  std::string job_id;
  std::string key;
  std::string folder;
  std::string marker;
  std::shared_ptr<ShareAudience> audience;
  double source_duration = 0;
};

// Settles the end of one job. A failed rendition is removed while the slot is still held, so a new
// request for the same key cannot be filling the folder at that moment. The shared pointer keeps
// the proxy state alive for as long as this thread runs.
void share_supervisor(host::AppContext& app, std::shared_ptr<ProxyState> state, ShareRun run) {
  supervise_job_end(app, *state, run.job_id, std::chrono::milliseconds(200), [&](const JobOutcome& end) {
    std::optional<std::string> error;
    if (!end.succeeded()) {
      const std::string lines = end.error_lines();
      log_warn(kLogTarget, "[cloud-media] share proxy generation failed for " + run.key + ": exited " +
                               exit_status_text(end.status()) + "\n" + lines);
      error = end.cancelled() ? "cancelled" : "ffmpeg exited " + exit_status_text(end.status()) + "\n" + lines;
    } else if (auto truncated = truncated_output_text(run.folder, run.source_duration)) {
      // A successful exit is not enough: the output is also compared with the source's duration,
      // and a truncated one is treated as a failure.
      error = std::move(truncated);
    } else if (!write_marker(run.marker)) {
      error = "Le rendu de partage n'a pas pu être finalisé : " + os_error_text(errno);
    }
    if (error) remove_rendition(run.folder, run.marker);
    else if (auto cache = app.states().try_get<CacheState>()) {
      // Share renditions count in the cache's size: the new one may push older ones out.
      try {
        cache->evict_to_fit({"share-" + run.key});
      } catch (const std::exception&) {
        // the rendition stands; the next recording evicts again
      }
    }
    release_job_slot(*state->registry, run.job_id);
    emit_done(app, *run.audience, run.key, error);
  });
}

// Adds the project to the audience of the job registered under `job_id`, under the registry
// lock: the job's supervisor leaves the registry before it reads its audience, so a project
// that joined hears the end. False when no job is registered there any more.
bool join_share_job(JobRegistry& registry, const std::string& job_id, const std::string& project_id) {
  try {
    auto map = registry.lock();
    auto it = map->find(job_id);
    if (it == map->end() || !it->second.audience) return false;
    it->second.audience->join(project_id);
    return true;
  } catch (const PoisonedError& e) {
    throw ProxyError(e.what());
  }
}

}  // namespace

// Each stem adds its id, time and size, so a stem "a" of 42 bytes modified at 1000 gives
// "a:1000:42", and replacing the file changes the key. Sorting makes the order in which stems are
// passed irrelevant. Without stems the last part is empty.
std::string compute_share_media_key(const std::string& source, const std::vector<StemInput>& stems) {
  const std::string source_key = compute_source_key(source);
  std::vector<std::string> texts;
  for (const auto& s : stems) {
    auto st = file_stamp(s.path);
    if (!st) throw ProxyError(os_error_text(errno));
    texts.push_back(s.stem_id + ":" + std::to_string(st->mtime) + ":" + std::to_string(st->size));
  }
  std::sort(texts.begin(), texts.end());
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "," : "") + texts[i];
  return sha256_hex("share1:" + source_key + "|" + kShareProfile + "|" + joined);
}

// The length test comes first and keeps codec[i] in range; the loop stops at the first mismatch.
// "H264" at exactly 524288000 bytes returns false (copy), one byte more returns true, and "hevc"
// returns true at any size.
bool decide_share_codec(const std::string& codec, uint64_t size) {
  bool h264 = codec.size() == 4;
  const char* want = "h264";
  for (size_t i = 0; h264 && i < 4; ++i) {
    char c = codec[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    h264 = c == want[i];
  }
  return !(h264 && size <= kCopyLimit);
}

std::string share_folder(const std::string& cache_dir, const std::string& key) { return cache_dir + "/share-" + key; }
std::string share_marker(const std::string& cache_dir, const std::string& key) {
  return cache_dir + "/share-" + key + ".complete";
}

StartShareProxyArgs read_start_share_proxy_args(const Json& v) {
  StartShareProxyArgs a;
  host::read_record(v, {"StartShareProxyArgs", true},
                    {{"sourcePath", a.source_path},
                     {"projectId", a.project_id},
                     {"stemPaths", a.stem_paths, read_stem_paths, host::Presence::Optional}});
  return a;
}

Json to_json(const ShareProxyResult& r) {
  Json j = Json::object();
  j["shareMediaKey"] = r.share_media_key;
  j["masterPath"] = r.master_path;
  j["wasCached"] = r.was_cached;
  return j;
}

ShareProxyResult proxy_start_share_generation(host::AppContext& app, ProxyState& state, HwAccelState& hwaccel,
                                              CacheState& cache, const FfmpegState& ffmpeg,
                                              const StartShareProxyArgs& args) {
  if (!file_stamp(args.source_path)) throw ProxyError(source_not_found_text(args.source_path));
  try {
    // The ids of all requested stems are checked, even those whose file is dropped below, and the
    // validator's exception becomes a ProxyError.
    for (const auto& s : args.stem_paths) stems::validate_stem_id(s.stem_id);
  } catch (const std::runtime_error& e) {
    throw ProxyError(e.what());
  }
  const std::string ffmpeg_path = ffmpeg.ffmpeg_path();
  const std::string ffprobe_path = ffmpeg.ffprobe_path();
  std::vector<StemInput> stems;
  // A stem without a regular file is left out silently. The key is then computed without it, so
  // the same request gets another key once the file exists.
  for (const auto& s : args.stem_paths)
    if (is_regular_file(s.path)) stems.push_back({s.stem_id, s.path});
  const std::string key = compute_share_media_key(args.source_path, stems);
  const std::string folder = share_folder(cache.dir(), key);
  const std::string marker = share_marker(cache.dir(), key);
  const std::string master = folder + "/master.m3u8";
  const std::string job_id = "share-" + key;
  const ShareProxyResult running{key, lossy_utf8(master), false};

  // The supervisor thread outlives this call and needs shared ownership of the state, so the
  // managed instance must be the very object passed in.
  auto shared = app.states().try_get<ProxyState>();
  if (!shared || shared.get() != &state) throw ProxyError("proxy state not managed");
  auto audience = std::make_shared<ShareAudience>(args.project_id);
  // At most three attempts (0, 1 and 2). The slot is built anew each time because reserve_slot
  // takes it by move.
  for (int attempt = 0;; ++attempt) {
    JobSlot slot;
    slot.kind = JobKind::Share;
    slot.folder_name = "share-" + key;
    slot.key = key;
    slot.folder = folder;
    slot.source_path = args.source_path;
    slot.project_id = args.project_id;
    slot.audience = audience;
    const Reservation r = reserve_slot(*state.registry, job_id, std::move(slot), false);
    if (r.outcome == Reserve::Reserved) break;
    // The running rendition's events reach this project too.
    if (join_share_job(*state.registry, r.job_id, args.project_id)) return running;
    if (attempt == 2) throw ProxyError("share rendition busy");
    // That job just ended: decide again.
  }

  // Gives the reservation back. It swallows its own exceptions so that, in the handler below, the
  // original error is the one that reaches the caller.
  auto release = [&] {
    try {
      take_slot(*state.registry, job_id);
    } catch (const std::exception&) {
    }
  };
  if (is_regular_file(marker) && master_playlist_complete(master)) {
    ::utimensat(AT_FDCWD, marker.c_str(), nullptr, 0);  // its last use, for the eviction order
    // The cached answer needs no job, so the reservation must go; left in place, it would make
    // later requests believe a rendition is running.
    release();
    return {key, lossy_utf8(master), true};
  }

  std::shared_ptr<std::atomic<bool>> cancelled;
  double source_duration = 0;
  try {
    // Clears what an unfinished attempt left behind. This is done only with the slot reserved, so
    // no running job loses its folder.
    remove_rendition(folder, marker);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ProxyError("create share proxy dir: " + os_error_text(ec.value()));
    const ProbedVideo probe = probe_video(args.source_path, ffprobe_path);
    const uint64_t size = file_stamp(args.source_path).value_or(FileStamp{}).size;
    source_duration = probe.info.duration_sec;

    host::AppContext* ctx = &app;
    // Captures by value because it is called after this function has returned; the app is held as
    // a bare pointer and must outlive the job. The project list is read again on each call, which
    // lets late joiners in.
    ProgressHandler progress = [ctx, audience, key](double t, double pct, double eta) {
      for (const auto& project : audience->project_ids()) {
        Json p = share_event(project, key);
        p["percent"] = pct;
        p["currentTimeSec"] = t;
        p["etaSec"] = eta;
        emit_event(*ctx, "cloud-media://gen-progress", std::move(p));
      }
    };
    std::unique_ptr<TranscodeJob> job;
    // A rotated picture is re-encoded: the copy's segments would lose its rotation.
    if (decide_share_codec(probe.info.video_codec, size) || is_rotated(probe.info)) {
      // The height and CRF here are also spelled out in kShareProfile. Changing them without
      // changing that text would keep the old keys, and renditions made with the old settings
      // would still be served.
      TranscodeOptions o;
      o.input = args.source_path;
      o.master_playlist = master;
      o.audio_tracks = probe.info.audio_tracks;
      o.stems = stems;
      o.ffmpeg_path = ffmpeg_path;
      o.duration_sec = probe.info.duration_sec;
      o.max_height = 720;
      o.crf = 23;
      o.transfer = transfer_of(probe.color_transfer);
      o.zscale = ffmpeg.has_zscale();
      o.encoder = hwaccel.current();
      job = start_transcode(o, state.threads, std::move(progress));
    } else {
      // The rotated flag keeps its default false, since rotated pictures took the branch above.
      RemuxOptions o;
      o.source = args.source_path;
      o.master_playlist = master;
      o.audio_tracks = probe.info.audio_tracks;
      o.stems = stems;
      o.video_codec = probe.info.video_codec;
      o.ffmpeg_path = ffmpeg_path;
      o.duration_sec = probe.info.duration_sec;
      job = start_remux(o, state.threads, std::move(progress));
    }
    cancelled = job->cancelled;
    if (!fill_slot(*state.registry, job_id, std::move(job))) return running;  // cancelled meanwhile
  } catch (...) {
    release();
    throw;
  }

  host::AppContext* ctx = &app;
  // The supervisor starts only after fill_slot has put the job in the registry, because it finds
  // the job there by its id.
  ShareRun run{job_id, key, folder, marker, audience, source_duration};
  start_thread(state.threads, [ctx, shared, run] { share_supervisor(*ctx, shared, run); });
  return running;
}

// The cache directory is recovered from the slot's folder: "/c/share-ab" gives "/c", hence the
// marker "/c/share-ab.complete". A slot without an audience is cleaned up without an event.
void cancel_share_rendition(host::AppContext& app, const JobSlot& slot) {
  const std::string dir = fs::path(slot.folder).parent_path().string();
  remove_rendition(slot.folder, share_marker(dir, slot.key));
  if (slot.audience) emit_done(app, *slot.audience, slot.key, std::string("cancelled"));
}

}  // namespace vm::proxy
