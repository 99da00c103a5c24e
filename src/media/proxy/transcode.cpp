/*
 * Turns a source video into an HLS proxy with FFmpeg and keeps the requests that have to wait. A
 * start request either reserves a registry slot or joins the queue; a reserved slot leads through
 * probing, a disk check and an emptied folder to the FFmpeg process, its live watcher and its
 * supervisor thread. The supervisor checks the finished output, remuxes it to MP4 and records the
 * result. Registry and queue sit behind separate locks, and cancelling looks in both. The stream
 * names chosen for the command line become file names that the cancel path later searches for.
 */
#include "media/proxy/transcode.hpp"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/job_completion.hpp"
#include "media/proxy/master_playlist.hpp"
#include "media/proxy/playback.hpp"
#include "media/proxy/remux.hpp"
#include "media/proxy/share.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/commands.hpp"

namespace fs = std::filesystem;

namespace vm::proxy {

namespace {

constexpr std::string_view kLogTarget = "velmaris::proxy";

// ---------------------------------------------------------------------------------------------
// Filters

std::string plain(const std::string& h) { return "scale=-2:'min(" + h + ",ih)'"; }
// Only relabels the picture as BT.709 without converting pixels; the filters fall back to it where
// no zscale tone mapping is available.
const char* kSetBt709 = hdr::kRetagBt709;
const std::string kToBt709 = hdr::tonemap_to_bt709("bt709");

using hdr::linearize;
using hdr::tone_mapped;

// An SDR BT.2020 picture: primaries and matrix to BT.709, its transfer curve kept as it is.
std::string bt2020_to_bt709(Transfer t, bool zscale, const std::string& h) {
  // Scaling comes first, so the colour conversion works on the smaller picture.
  return plain(h) + "," + hdr::bt2020_to_bt709(t, zscale);
}

// Frames stay on the GPU only when hardware decoding was asked for.
bool hw_decode(HwEncoder e, Transfer t) {
  // Must agree with transcode_filter: scale_vt, scale_cuda and vpp_qsv take GPU frames, while the
  // plain scale filter takes frames in system memory. NVENC and QSV use their GPU filters only for
  // tone-mapped sources, so an SDR source is decoded on the CPU for them.
  return e == HwEncoder::Videotoolbox || ((e == HwEncoder::Nvenc || e == HwEncoder::Qsv) && tone_mapped(t));
}

// Decodes one UTF-8 sequence at `i` (input already valid UTF-8); answers its length.
size_t utf8_next(std::string_view s, size_t i, char32_t& c) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length. For "é" (C3 A9) n is 2, the lead leaves 0x03, and the next
  // byte makes it (0x03 << 6) | 0x29 = 0xE9. A stray byte or a sequence cut off by the end counts
  // as one byte, so the caller still advances and no read passes the end.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
  if (i + n > s.size()) n = 1;
  c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return n;
}

bool unicode_alnum(char32_t c) {
  // Created once and kept for the life of the process. The explicit locale makes the answer
  // independent of the one the process has set; if it cannot be created, only ASCII letters and
  // digits pass.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (c < 0x80 || !utf8) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return ::iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

// The language of a variant: letters, digits, "-" and "_" only, "und" when nothing is left.
std::string language_tag(const std::optional<std::string>& language) {
  // Commas, colons and spaces have to go because they separate fields and variants in the stream
  // map: "fr,name:x" becomes "frnamex". The text is made valid UTF-8 first, as utf8_next requires.
  const std::string text = lossy_utf8(language.value_or("und"));
  std::string kept;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t n = utf8_next(text, i, c);
    // Copies the original bytes of the character, not the decoded value, so accented letters stay
    // valid UTF-8.
    if (c == U'-' || c == U'_' || unicode_alnum(c)) kept.append(text, i, n);
    i += n;
  }
  return kept.empty() ? "und" : kept;
}

std::string disk_space_text(uint64_t available, uint64_t required) {
  // Shifting by 30 gives whole GiB rounded down, so 1.9 GiB is shown as 1.
  return "Espace disque insuffisant pour générer le proxy.\nDisponible: " + std::to_string(available >> 30) +
         " GB · estimation requise: " + std::to_string(required >> 30) +
         " GB.\nLibérez de l'espace ou réduisez la limite du cache.";
}

void create_dirs(const std::string& dir, const char* what) {
  std::error_code ec;
  // An existing folder is not an error here; only a real failure sets ec.
  fs::create_directories(dir, ec);
  if (ec) throw ProxyError(std::string(what) + os_error_text(ec.value()));
}

// ---------------------------------------------------------------------------------------------
// The job

struct TranscodeRun {
  RenditionJob rendition;
  std::string ffmpeg;
  double duration = 0;
};

// Runs on its own thread and owns its copy of the run, so the job reference stays valid inside the
// callback. The checks go from cheap to costly: exit status, then truncated output, then the
// remux. A failure at either of the first two ends the job as failed.
void transcode_supervisor(host::AppContext& app, std::shared_ptr<ProxyState> state, TranscodeRun run) {
  const RenditionJob& job = run.rendition;
  supervise_job_end(app, *state, job.job_id, std::chrono::milliseconds(100), [&](const JobOutcome& end) {
    if (!end.succeeded()) {
      fail_rendition(app, *state, job, end.cancelled() ? "cancelled" : "ffmpeg",
                     "ffmpeg exited with status " + exit_status_text(end.status()) + "\n" + end.error_lines());
      return;
    }

    // A zero exit status alone is not accepted: the output is also measured against the probed
    // duration.
    if (auto truncated = truncated_output_text(job.folder, run.duration)) {
      fail_rendition(app, *state, job, "ffmpeg", *truncated);
      return;
    }

    // Stays empty when the remux fails. The job still completes, and playback then uses the HLS
    // files. The stored path is relative to the cache folder, while the remux gets the full one.
    std::optional<std::string> mp4;
    if (run_mp4_remux(run.ffmpeg, job.master, job.folder + "/proxy.mp4")) mp4 = job.key + "/proxy.mp4";
    else
      log_warn(kLogTarget, "[proxy] HLS→MP4 remux failed for " + job.key + "; cache entry will fall back to HLS playback");
    complete_rendition(app, *state, job, mp4);
  });
}

// Starts the transcode of a reserved slot; the caller releases the slot when this throws.
void spawn_reserved(host::AppContext& app, const std::shared_ptr<ProxyState>& state, HwAccelState& hwaccel,
                    CacheState& cache, const std::string& job_id, const std::string& key, const StartProxyArgs& args,
                    const std::string& ffmpeg, const std::string& ffprobe, bool zscale) {
  const auto stamp = file_stamp(args.source_path);
  if (!stamp) throw ProxyError(source_not_found_text(args.source_path));
  const ProbedVideo probe = probe_video(args.source_path, ffprobe);

  // The cache folder must exist before its free space can be asked for.
  create_dirs(cache.dir(), "create cache dir: ");
  // Half the source size, at least 100 MiB, plus a margin of half again. An 8 GiB source gives
  // need = 4 GiB and required = 6 GiB; a tiny one still requires 150 MiB. When the free space
  // cannot be read, the check is skipped.
  const uint64_t need = std::max<uint64_t>(stamp->size / 2, 104'857'600);
  const uint64_t required = need + need / 2;
  if (auto free = available_disk_bytes(cache.dir()); free && *free < required)
    throw ProxyError(disk_space_text(*free, required));

  // Whatever the folder held (an entry of an older run, a kept partial) would otherwise be
  // announced as playable before FFmpeg rewrote it.
  const std::string folder = cache.dir() + "/" + key;
  // Best effort: a cache index that cannot be updated does not stop the transcode, since the
  // folder itself is removed next.
  try {
    cache.invalidate(key);
  } catch (const std::exception&) {
  }
  remove_tree(folder);
  create_dirs(folder, "create proxy dir: ");

  TranscodeOptions o;
  o.input = args.source_path;
  o.master_playlist = folder + "/master.m3u8";
  // Left empty for a video-only proxy, which makes the argument builder emit "-an" and a stream
  // map without an audio group.
  if (!args.video_only) o.audio_tracks = probe.info.audio_tracks;
  o.ffmpeg_path = ffmpeg;
  o.duration_sec = probe.info.duration_sec;
  o.max_height = args.max_height;
  o.crf = args.crf;
  o.transfer = transfer_of(probe.color_transfer);
  o.zscale = zscale;
  o.encoder = hwaccel.current();

  auto job = start_transcode(o, state->threads, rendition_progress_events(app, job_id));
  // Copied before the job is moved into the registry, because the pointer is empty afterwards and
  // the watcher still needs the flag.
  auto cancelled = job->cancelled;
  if (!fill_slot(*state->registry, job_id, std::move(job))) return;  // cancelled while starting

  // Must follow the same condition as the audio tracks given to FFmpeg above; otherwise the
  // watcher would be told to expect sound that is not produced, or the reverse.
  const bool expects_audio = !args.video_only && !probe.info.audio_tracks.empty();
  start_live_watcher(app, state->threads, {job_id, key, folder, o.master_playlist, expects_audio}, cancelled,
                     std::chrono::milliseconds(200));
  TranscodeRun run{{job_id, key, folder, o.master_playlist, args.source_path, args.project_id}, ffmpeg,
                   probe.info.duration_sec};
  // The thread holds a bare pointer, so the application context must outlive the threads; state is
  // shared and run is copied, so neither depends on this call.
  host::AppContext* ctx = &app;
  start_thread(state->threads, [ctx, state, run] { transcode_supervisor(*ctx, state, run); });
}

// Describes the job before it exists: the slot is reserved without a process, and fill_slot adds
// it once FFmpeg has started. A cancel in between therefore finds an empty job.
JobSlot transcode_slot(CacheState& cache, const std::string& key, const StartProxyArgs& args) {
  JobSlot slot;
  slot.kind = JobKind::Transcode;
  slot.folder_name = key;
  slot.key = key;
  slot.folder = cache.dir() + "/" + key;
  slot.source_path = args.source_path;
  slot.project_id = args.project_id;
  return slot;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command line

Transfer transfer_of(const std::string& t) { return hdr::color_transfer_of(t); }

// Builds FFmpeg's variant list, separated by spaces. One French track with audio_index 1 gives
// "v:0,agroup:audio,name:video a:0,agroup:audio,language:fr,name:emb_1,default:yes". FFmpeg puts
// each name in place of %v in the output patterns, which yields output_video.m3u8 and
// segment_video_000.ts.
std::string build_var_stream_map(const std::vector<AudioTrackInfo>& tracks, const std::vector<std::string>& stem_ids) {
  if (tracks.empty() && stem_ids.empty()) return "v:0,name:video";
  std::string map = "v:0,agroup:audio,name:video";
  // Counts output audio streams across tracks and stems, so it must follow the order of the "-map"
  // options: embedded tracks first, then stems.
  size_t i = 0;
  for (const auto& t : tracks) {
    map += " a:" + std::to_string(i) + ",agroup:audio,language:" + language_tag(t.language) +
           ",name:emb_" + std::to_string(t.audio_index);
    // Only the first embedded track is marked as default; with stems alone, none is.
    if (i == 0) map += ",default:yes";
    ++i;
  }
  for (const auto& id : stem_ids) {
    map += " a:" + std::to_string(i) + ",agroup:audio,language:und,name:" + stem_variant_name(id);
    ++i;
  }
  return map;
}

std::string transcode_filter(HwEncoder e, Transfer t, bool zscale, uint32_t max_height) {
  const std::string h = std::to_string(max_height);
  // The comma inside min() is escaped because a bare one would end the filter in FFmpeg's graph
  // syntax; plain() protects its own with quotes. With 720 and a 480-line source the result is
  // 480, so the picture is never enlarged, and -2 keeps the width even.
  const std::string gpu_min = "min(" + h + "\\,ih)";
  if (e == HwEncoder::Videotoolbox)
    return "scale_vt=w=-2:h=" + gpu_min + ":color_matrix=bt709:color_primaries=bt709:color_transfer=bt709";
  // Comes before the tone-mapping test because SDR BT.2020 needs a colour conversion but no tone
  // mapping, whichever of the remaining encoders is used.
  if (t == Transfer::Bt2020_10 || t == Transfer::Bt2020_12) return bt2020_to_bt709(t, zscale, h);
  if (!tone_mapped(t)) return e == HwEncoder::Cpu ? plain(h) : plain(h) + "," + kSetBt709;
  switch (e) {
    case HwEncoder::Nvenc:
      // Scales on the GPU, then downloads the frames, since the zscale chain runs on the CPU. The
      // 10-bit formats keep the HDR precision until tone mapping.
      if (zscale) return "scale_cuda=w=-2:h=" + gpu_min + ":format=p010,hwdownload,format=p010le," + linearize(t) + "," + kToBt709;
      return "scale_cuda=w=-2:h=" + gpu_min + ",hwdownload,format=yuv420p," + kSetBt709;
    case HwEncoder::Qsv:
      // The one branch here that tone-maps without zscale, because the QSV filter does it itself
      // on the GPU.
      return "vpp_qsv=w=-2:h=" + gpu_min +
             ":format=nv12:tonemap=1:out_color_primaries=bt709:out_color_transfer=bt709:out_color_matrix=bt709";
    case HwEncoder::Amf:
      if (zscale) return plain(h) + "," + linearize(t) + "," + kToBt709;
      return plain(h) + "," + kSetBt709 + ",format=yuv420p";
    default:
      if (zscale) return plain(h) + "," + linearize(t) + "," + kToBt709;
      return plain(h) + "," + kSetBt709;
  }
}

std::vector<std::string> build_transcode_args(const TranscodeOptions& o) {
  // Order matters to FFmpeg: an option applies to the next file named, so the decoding options
  // must precede the first "-i" and the encoder options must follow the last input.
  std::vector<std::string> a{"-y"};
  const bool gpu = hw_decode(o.encoder, o.transfer);
  if (gpu) {
    switch (o.encoder) {
      case HwEncoder::Videotoolbox:
        a.insert(a.end(), {"-hwaccel", "videotoolbox", "-hwaccel_output_format", "videotoolbox_vld"});
        break;
      case HwEncoder::Nvenc: a.insert(a.end(), {"-hwaccel", "cuda", "-hwaccel_output_format", "cuda"}); break;
      case HwEncoder::Qsv: a.insert(a.end(), {"-hwaccel", "qsv", "-hwaccel_output_format", "qsv"}); break;
      default: break;
    }
  }
  a.insert(a.end(), {"-i", o.input});
  for (const auto& s : o.stems) a.insert(a.end(), {"-i", s.path});
  a.insert(a.end(), {"-map", "0:v:0"});
  for (size_t k = 0; k < o.audio_tracks.size(); ++k) a.insert(a.end(), {"-map", "0:a:" + std::to_string(k)});
  // Input 0 is the source, so stem files are numbered from 1, in the order their "-i" options were
  // added.
  for (size_t i = 1; i <= o.stems.size(); ++i) a.insert(a.end(), {"-map", std::to_string(i) + ":a:0"});

  const std::string f = transcode_filter(o.encoder, o.transfer, o.zscale, o.max_height);
  const std::string c = std::to_string(o.crf);
  switch (o.encoder) {
    case HwEncoder::Videotoolbox: a.insert(a.end(), {"-c:v", "h264_videotoolbox", "-b:v", "8M", "-vf", f}); break;
    case HwEncoder::Nvenc:
      a.insert(a.end(), {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", c, "-vf", f, "-pix_fmt", "yuv420p"});
      break;
    case HwEncoder::Qsv:
      a.insert(a.end(), {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", c, "-vf", f, "-pix_fmt", "nv12"});
      break;
    case HwEncoder::Amf:
      a.insert(a.end(), {"-c:v", "h264_amf", "-quality", "balanced", "-rc", "cqp", "-qp_i", c, "-qp_p", c, "-vf", f,
                         "-pix_fmt", "yuv420p"});
      break;
    case HwEncoder::Cpu:
      a.insert(a.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", c, "-vf", f, "-pix_fmt", "yuv420p"});
      break;
  }
  // One setting covers embedded tracks and stems alike: stereo AAC.
  if (!o.audio_tracks.empty() || !o.stems.empty()) a.insert(a.end(), {"-c:a", "aac", "-b:a", "256k", "-ac", "2"});
  else a.push_back("-an");
  // Drops the source's global metadata and writes the colour tags into the H.264 stream itself, so
  // they are the same for each encoder.
  a.insert(a.end(), {"-map_metadata", "-1", "-bsf:v",
                     "h264_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1:video_full_range_flag=0"});
  std::vector<std::string> ids;
  for (const auto& s : o.stems) ids.push_back(s.stem_id);
  // The names are relative and resolve in the working directory set by start_hls_job. An event
  // playlist only grows while FFmpeg runs, which allows playback before the end. Progress goes to
  // stdout, which the progress reader consumes.
  a.insert(a.end(), {"-f", "hls", "-hls_time", "6", "-hls_playlist_type", "event", "-master_pl_name", "master.m3u8",
                     "-hls_segment_filename", "segment_%v_%03d.ts", "-var_stream_map",
                     build_var_stream_map(o.audio_tracks, ids), "-progress", "pipe:1", "-nostats", "output_%v.m3u8"});
  return a;
}

std::unique_ptr<TranscodeJob> start_hls_job(const std::string& ffmpeg, const std::vector<std::string>& args,
                                            const std::string& master, double duration,
                                            const std::shared_ptr<JobThreads>& threads, ProgressHandler progress) {
  // A bare file name has no parent and is refused, because the folder becomes FFmpeg's working
  // directory.
  const std::string folder = fs::path(master).parent_path().string();
  if (folder.empty()) throw ProxyError("playlist path must have a non-empty parent directory");
  FfmpegSpawnOptions so;
  so.capture_stdout = true;
  so.capture_stderr = true;
  so.cwd = folder;
  auto job = std::make_unique<TranscodeJob>();
  job->master_playlist = master;
  try {
    job->child = spawn_ffmpeg(ffmpeg, args, so);
  } catch (const std::system_error& e) {
    throw ProxyError("ffmpeg spawn: " + os_error_text(e.code().value()));
  }
  // Takes both pipe ends out of the child. If one is missing, the other has to be closed here, as
  // no reader will own it.
  const int out = job->child.take_stdout_fd();
  const int err = job->child.take_stderr_fd();
  if (out < 0 || err < 0) {
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    throw ProxyError(out < 0 ? "no stdout" : "no stderr");
  }
  try {
    // The error output needs its own reader: if nobody emptied that pipe, FFmpeg would block once
    // it was full. Should the reader fail to start, the stdout end is still ours to close.
    start_stderr_reader(threads, err, job->stderr_tail, job->stderr_done);
  } catch (...) {
    ::close(out);
    throw;
  }
  // A duration of zero, as for a source of unknown length, is raised to 0.001 so that the reader
  // never gets zero as the total.
  start_progress_reader(threads, out, job->cancelled, std::max(duration, 0.001), std::move(progress),
                        job->progress_done);
  return job;
}

std::unique_ptr<TranscodeJob> start_transcode(const TranscodeOptions& options, const std::shared_ptr<JobThreads>& threads,
                                              ProgressHandler progress) {
  return start_hls_job(options.ffmpeg_path, build_transcode_args(options), options.master_playlist,
                       options.duration_sec, threads, std::move(progress));
}

// ---------------------------------------------------------------------------------------------
// Commands

StartProxyArgs read_start_proxy_args(const Json& v) {
  StartProxyArgs a;
  // videoOnly may be left out and then stays false; the other four fields carry no such mark.
  host::read_record(v, {"StartProxyArgs", true},
                    {{"sourcePath", a.source_path},
                     {"projectId", a.project_id},
                     {"maxHeight", a.max_height},
                     {"crf", a.crf},
                     {"videoOnly", a.video_only, host::Presence::Optional}});
  return a;
}

std::string proxy_start_generation(host::AppContext& app, ProxyState& state, HwAccelState& hwaccel, CacheState& cache,
                                   const FfmpegState& ffmpeg, const StartProxyArgs& args) {
  if (!file_stamp(args.source_path)) throw ProxyError(source_not_found_text(args.source_path));
  const std::string key = compute_playback_key(args.source_path, args.video_only);
  // The key names the proxy and the suffix the project, so two projects asking for the same proxy
  // have different job ids but share one key.
  const std::string job_id = key + "-" + args.project_id;

  const Reservation r = reserve_slot(*state.registry, job_id, transcode_slot(cache, key, args), true);
  if (r.outcome == Reserve::InFlight) return r.job_id;  // its events answer this request too
  if (r.outcome == Reserve::Reserved) {
    // The supervisor thread must share ownership of the state, and the caller passed only a
    // reference. The managed instance is fetched and must be the same object, or the job would be
    // registered in one state and supervised in another.
    auto shared = app.states().try_get<ProxyState>();
    try {
      if (!shared || shared.get() != &state) throw ProxyError("proxy state not managed");
      const std::string ffmpeg_path = ffmpeg.ffmpeg_path();
      const std::string ffprobe_path = ffmpeg.ffprobe_path();
      spawn_reserved(app, shared, hwaccel, cache, job_id, key, args, ffmpeg_path, ffprobe_path, ffmpeg.has_zscale());
    } catch (...) {
      // Releases the reserved slot, which would otherwise count as a running job and hold back the
      // queue. A failure to release is swallowed so that the first error is the one rethrown.
      try {
        take_slot(*state.registry, job_id);
      } catch (const std::exception&) {
      }
      throw;
    }
    return job_id;
  }

  size_t position = 0;
  {
    // The lambda turns a poisoned lock into a ProxyError and hands back the guard, which holds the
    // queue to the end of this block; the search and the insertion are thus one step, and the
    // event is sent unlocked.
    auto queue = [&] {
      try {
        return state.queue->lock();
      } catch (const PoisonedError& e) {
        throw ProxyError(e.what());
      }
    }();
    for (const auto& q : *queue)
      if (q.key == key) return q.job_id;  // one waiting request per proxy
    queue->push_back({job_id, args.source_path, args.project_id, args.max_height, args.crf, args.video_only, key});
    // Counted after the insertion, so the first waiting request has position 1.
    position = queue->size();
  }
  Json p = Json::object();
  p["jobId"] = job_id;
  p["position"] = position;
  emit_event(app, "proxy:queued", std::move(p));
  return job_id;
}

void try_spawn_next_queued(host::AppContext& app) {
  auto state = app.states().try_get<ProxyState>();
  if (!state) return;
  // Each pass takes one request from the queue. The loop ends when the queue is empty, a job has
  // started, or another job holds the registry.
  for (;;) {
    QueuedJob next;
    try {
      // The lock lasts only for this try block, so probing and starting FFmpeg do not block other
      // users of the queue.
      auto queue = state->queue->lock();
      if (queue->empty()) return;
      next = std::move(queue->front());
      queue->pop_front();
    } catch (const PoisonedError&) {
      return;
    }
    // Returns the request to the front, so it keeps its turn. It moves next away, so the callers
    // return straight after it.
    auto put_back = [&] {
      try {
        state->queue->lock()->push_front(std::move(next));
      } catch (const PoisonedError&) {
      }
    };
    auto report = [&](const std::string& why) {
      emit_event(app, "proxy:error",
                 proxy_error_payload(next.job_id, "ffmpeg", "Failed to start queued proxy job: " + why));
    };

    auto hwaccel = app.states().try_get<HwAccelState>();
    auto cache = app.states().try_get<CacheState>();
    auto ffmpeg = app.states().try_get<FfmpegState>();
    if (!hwaccel || !cache || !ffmpeg) {
      report("proxy states not managed");
      continue;
    }
    // The fields are filled by position and must follow the order of StartProxyArgs. They are
    // copies, which leaves next whole for put_back.
    const StartProxyArgs args{next.source_path, next.project_id, next.max_height, next.crf, next.video_only};
    std::string key;
    try {
      if (!file_stamp(args.source_path)) throw ProxyError(source_not_found_text(args.source_path));
      // Computed again because the source may have changed while the request waited. The job id
      // stays the one already given to the caller.
      key = compute_playback_key(args.source_path, args.video_only);
    } catch (const std::exception& e) {
      report(e.what());
      continue;
    }
    Reservation r;
    try {
      r = reserve_slot(*state->registry, next.job_id, transcode_slot(*cache, key, args), true);
    } catch (const std::exception&) {
      put_back();
      return;
    }
    if (r.outcome == Reserve::InFlight && r.job_id == next.job_id) continue;  // that job reports for it
    if (r.outcome != Reserve::Reserved) {
      put_back();  // another job runs: its supervisor starts this one
      return;
    }
    try {
      spawn_reserved(app, state, *hwaccel, *cache, next.job_id, key, args, ffmpeg->ffmpeg_path(),
                     ffmpeg->ffprobe_path(), ffmpeg->has_zscale());
      // One successful start is enough; the next request waits until this job's supervisor calls
      // again.
      return;
    } catch (const std::exception& e) {
      // Frees the slot before reporting, so that the next pass can reserve it for the following
      // request.
      try {
        take_slot(*state->registry, next.job_id);
      } catch (const std::exception&) {
      }
      report(e.what());
    }
  }
}

void proxy_cancel_generation(host::AppContext& app, ProxyState& state, const std::string& job_id) {
  std::optional<JobSlot> slot;
  {
    auto map = [&] {
      try {
        return state.registry->lock();
      } catch (const PoisonedError& e) {
        throw ProxyError(e.what());
      }
    }();
    auto it = map->find(job_id);
    // A finishing job has ended already: its supervisor owns the outcome.
    if (it != map->end() && !it->second.finishing) {
      // Taking the slot out under the lock makes this call responsible for the outcome. A job
      // still starting finds its slot gone when fill_slot runs, and stops there.
      slot = std::move(it->second);
      map->erase(it);
    }
  }

  bool dropped_queued = false;
  {
    auto queue = [&] {
      try {
        return state.queue->lock();
      } catch (const PoisonedError& e) {
        throw ProxyError(e.what());
      }
    }();
    // The queue is searched even when a running job was found, since a waiting copy with the same
    // id would otherwise start later.
    const size_t before = queue->size();
    std::erase_if(*queue, [&](const QueuedJob& q) { return q.job_id == job_id; });
    dropped_queued = queue->size() != before;
  }

  // No running job was taken: the id was only queued, is unknown, or belongs to a job already
  // finishing. Only a dropped request sends an event.
  if (!slot) {
    if (dropped_queued)
      emit_event(app, "proxy:error", proxy_error_payload(job_id, "cancelled", "queued transcode cancelled by user"));
    return;
  }

  // Comes before the folder is touched, because FFmpeg rewrites its playlists and would lose the
  // end tag appended below. The job is empty when the cancel arrives before the slot is filled.
  if (slot->job) kill_job(*slot->job);
  slot->job.reset();

  if (slot->kind == JobKind::Share) {
    cancel_share_rendition(app, *slot);
    return;
  }

  bool kept = false;
  const std::string& folder = slot->folder;
  // Without a first video segment there is nothing to play, so the folder is removed.
  if (is_regular_file(folder + "/segment_video_000.ts")) {
    bool failed = false;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) failed = true;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Only the variant playlists list segments. The master playlist merely points to them and
      // needs no end tag.
      if (!is_valid_utf8(name) || !name.starts_with("output_") || !name.ends_with(".m3u8")) continue;
      FILE* f = std::fopen(it->path().c_str(), "ae");
      if (!f) {
        failed = true;
        continue;
      }
      // Players treat an event playlist without this tag as still growing and would wait for more
      // segments.
      if (std::fputs("#EXT-X-ENDLIST\n", f) < 0) failed = true;
      // The text is buffered, so a full disk may show up only when the file is closed.
      if (std::fclose(f) != 0) failed = true;
    }
    if (ec) failed = true;
    // One variant left without its end tag is enough to discard the whole partial.
    if (failed) {
      log_warn(kLogTarget, "[proxy] failed to append #EXT-X-ENDLIST to one or more variant playlists in " + folder +
                               "; partial not playable");
      remove_tree(folder);
    } else {
      kept = true;
    }
  } else {
    remove_tree(folder);
  }
  emit_event(app, "proxy:error", proxy_error_payload(job_id, "cancelled", "transcode cancelled by user"));
  Json p = Json::object();
  p["jobId"] = job_id;
  // Tells the receiver whether the folder still holds a playable partial; it is false when the
  // folder was removed.
  p["keptSegments"] = kept;
  emit_event(app, "proxy:cancelledPartial", std::move(p));
}

}  // namespace vm::proxy
