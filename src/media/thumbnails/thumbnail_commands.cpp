// The thumbnail commands: the automatic thumbnail and its cache decision, the frame strip, the
// two locked choices, and the removals. Every run for one project id happens one at a time, so
// two requests arriving together make one picture, not two FFmpeg runs over the same file.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "engines/ffmpeg/setup.hpp"
#include "storage/project/fs_util.hpp"
#include "media/thumbnails/thumbnail.hpp"
#include "media/thumbnails/thumbnail_paths.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"

namespace vm {

namespace {

using namespace thumbnails;

// One mutex per project id while someone holds it.
struct ProjectGuard {
  std::shared_ptr<std::mutex> mutex;  // declared first: outlives the lock below
  std::unique_lock<std::mutex> lock;
};

// Hands out one mutex per project id. The map holds only weak pointers, so a mutex lives as long
// as some ProjectGuard or waiting acquire() owns it. It is a plain std::mutex: a thread that
// already holds a project's guard must not acquire it again.
class ProjectLocks {
 public:
  ProjectGuard acquire(const std::string& id) {
    std::shared_ptr<std::mutex> m;
    {
      std::lock_guard l(mutex_);
      // An expired entry has neither a holder nor a waiter, since a waiter owns a share too.
      // Dropping such entries here keeps the map from growing with every id ever used.
      for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
      auto& weak = locks_[id];
      m = weak.lock();
      if (!m) {
        m = std::make_shared<std::mutex>();
        weak = m;
      }
    }
    // Locked only after `mutex_` is released: waiting for one project under `mutex_` would block
    // the requests of all other projects for as long as its FFmpeg run takes.
    ProjectGuard guard{m, std::unique_lock<std::mutex>(*m)};
    return guard;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

ProjectLocks& project_locks() {
  static ProjectLocks locks;
  return locks;
}

bool is_regular(const std::string& p) { return storage::is_regular_follow(p); }

std::string answer_path(const std::string& p) { return storage::lossy_path(p); }

// An unreadable lock gives "", which get_or_generate() handles like any lock that does not start
// with "frame:", so the picture stays.
std::string read_text_or_empty(const std::string& p) {
  try {
    return storage::read_whole_file(p);
  } catch (const std::exception&) {
    return "";
  }
}

void write_lock(const std::string& path, const std::string& text) {
  try {
    host::write_file_atomic(path, text);
  } catch (const std::system_error& e) {
    throw ThumbnailError("write lock: " + os_error_text(e.code().value()));
  }
}

void write_gen_quietly(const std::string& project, const std::optional<std::string>& source) {
  try {
    write_thumbnail_gen(project, source);
  } catch (const std::exception&) {
    // the old gen file makes the next request try again
  }
}

// The facts of a video for a run; a failed probe reads as SDR.
VideoFacts facts_of(const std::string& video, const std::string& ffprobe, bool zscale, double* duration) {
  VideoFacts facts;
  facts.has_zscale = zscale;
  try {
    const ThumbnailProbe p = probe_thumbnail_video(video, ffprobe);
    facts.hdr = p.hdr;
    facts.transfer = p.transfer;
    if (duration) *duration = p.duration_sec;
  } catch (const ThumbnailError&) {
    if (duration) *duration = -1;  // unknown: the caller asks FFmpeg
  }
  return facts;
}

// An HDR video rendered without zscale keeps its old gen file, so it is made again once zscale is there.
bool gen_may_be_written(const VideoFacts& f) { return !(f.hdr && !f.has_zscale); }

// Takes no guard itself and expects the caller to hold the project's. The gen file is written
// after the picture, so a failed extraction leaves the old one in place.
std::string make_automatic(const FfmpegState& state, const std::string& project, const std::string& t_path,
                           const std::string& video) {
  const std::string ffmpeg = state.ffmpeg_path();
  const std::string ffprobe = state.ffprobe_path();
  double duration = 0;
  const VideoFacts facts = facts_of(video, ffprobe, state.has_zscale(), &duration);
  // Only a failed probe gives -1 and asks FFmpeg. A probe without a duration gives 0, which
  // extract_thumbnail() turns into the fixed times 5, 10, 30 and 60, as it does when FFmpeg finds
  // none either.
  if (duration < 0) duration = probe_duration(ffmpeg, video).value_or(0);
  extract_thumbnail(ffmpeg, video, t_path, duration, facts);
  if (gen_may_be_written(facts)) write_gen_quietly(project, video);
  return answer_path(t_path);
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct timespec mtime_of(const std::string& path, const char* what) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw ThumbnailError(std::string(what) + os_error_text(errno));
  return st.st_mtim;
}

// Decides between the cached picture and a new run. A cached-only request takes no guard and
// starts no FFmpeg. Otherwise a current locked picture is answered first, a missing video falls
// back to the picture there is, an outdated locked picture is refreshed according to its lock, and
// an unlocked one is weighed by source, age and size.
Json get_or_generate(const FfmpegState& state, const std::string& project, const std::string& video, bool cached_only) {
  const std::string t_path = resolve_thumbnail_path(project);
  if (cached_only) {
    const bool t_exists = is_regular(t_path);
    bool l_exists = false;
    try {
      l_exists = is_regular(resolve_thumbnail_lock_path(project));
    } catch (const std::exception&) {
    }
    if (!t_exists) throw ThumbnailError("thumbnail not cached");
    // A locked picture is accepted at any size, as the chosen frame or image may compress below
    // 8192 bytes; an automatic one must reach that size.
    if (l_exists || is_thumbnail_usable(t_path)) return answer_path(t_path);
    throw ThumbnailError("thumbnail not cached");
  }

  auto guard = project_locks().acquire(project);
  const bool t_now = is_regular(t_path);  // another request may have made it meanwhile
  const ThumbnailGen gen = read_thumbnail_gen(project);
  // Generation 4 with source a.mp4 is stale for a request naming b.mp4. With no source recorded,
  // as after a custom image, only the generation counts. The result is used for unlocked pictures
  // alone: a current locked one stays when the video changes.
  const bool stale = gen.generation < kThumbnailGeneration || (gen.source && *gen.source != video);
  const std::string l_path = resolve_thumbnail_lock_path(project);
  const bool l_exists = is_regular(l_path);
  // Tested before the video is looked at, so a current locked picture is answered even when the
  // video has been moved or deleted.
  if (gen.generation >= kThumbnailGeneration && t_now && l_exists) return answer_path(t_path);
  const bool v_exists = is_regular(video);
  if (!t_now && !v_exists) throw ThumbnailError("video file not found");
  // Without the video nothing can be rendered, so even an outdated picture is answered.
  if (!v_exists) return answer_path(t_path);

  if (l_exists) {
    if (!t_now) return make_automatic(state, project, t_path, video);
    const std::string lock = read_text_or_empty(l_path);
    if (lock.rfind("frame:", 0) == 0) {
      const auto at = parse_frame_lock(lock);
      if (!at) return answer_path(t_path);
      std::string ffmpeg, ffprobe;
      try {
        ffmpeg = state.ffmpeg_path();
        ffprobe = state.ffprobe_path();
      } catch (const std::exception&) {
        return answer_path(t_path);
      }
      const VideoFacts facts = facts_of(video, ffprobe, state.has_zscale(), nullptr);
      try {
        run_ffmpeg_single_frame(ffmpeg, video, t_path, *at, facts);
      } catch (const ThumbnailError&) {
        return answer_path(t_path);  // its old gen file makes the next call try again
      }
      if (gen_may_be_written(facts)) write_gen_quietly(project, video);
      return answer_path(t_path);
    }
    // Any other lock, such as "custom", names no frame to render again, so the picture stays and
    // only the generation is raised; the next call then ends at the early answer above.
    write_gen_quietly(project, std::nullopt);
    return answer_path(t_path);
  }

  if (!t_now) return make_automatic(state, project, t_path, video);
  const auto v_time = mtime_of(video, "stat video: ");
  const auto t_time = mtime_of(t_path, "stat cache: ");
  // One reason is enough: an old generation or another source, a video changed after the picture
  // was made, or a picture under 8192 bytes. Equal times count as current.
  if (stale || earlier(t_time, v_time) || !is_thumbnail_usable(t_path))
    return make_automatic(state, project, t_path, video);
  return answer_path(t_path);
}

// Best effort: a missing file is no error and a failed removal is not reported. For a link to a
// regular file, the link goes and its target stays.
void remove_if_regular(const std::string& path) {
  if (!is_regular(path)) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Runs `f` on the blocking pool and waits for it; a failure of the task itself is "join: {}".
template <class F>
Json on_blocking(host::Invocation& inv, F f) {
  // get() rethrows what `f` threw, so a ThumbnailError from the task passes unchanged; only an
  // error of the future itself gets the "join:" prefix.
  auto future = inv.app().runtime().run_blocking(std::move(f));
  try {
    return future.get();
  } catch (const std::future_error& e) {
    throw ThumbnailError(std::string("join: ") + e.what());
  }
}

}  // namespace

// The handlers read their arguments first and the tasks capture copies, so no task touches the
// Invocation from the blocking pool.
void register_thumbnail_commands(host::CommandTable& table) {
  table.add_async("get_or_generate_thumbnail", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    const std::string video = inv.str("videoPath");
    const bool cached_only = inv.opt_boolean("cachedOnly").value_or(false);
    auto state = inv.state<FfmpegState>("ffmpegState");
    return on_blocking(inv, [=] { return get_or_generate(*state, project, video, cached_only); });
  });

  table.add_async("delete_thumbnail", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    return on_blocking(inv, [=]() -> Json {
      auto guard = project_locks().acquire(project);
      const std::string t_path = resolve_thumbnail_path(project);
      // The picture goes first and a failure is reported, which leaves its lock and gen file in
      // place with it; the later removals are best effort.
      if (is_regular(t_path)) {
        std::error_code ec;
        std::filesystem::remove(t_path, ec);
        if (ec) throw ThumbnailError("remove thumbnail: " + os_error_text(ec.value()));
      }
      remove_if_regular(resolve_thumbnail_lock_path(project));
      remove_if_regular(resolve_thumbnail_gen_path(project));
      // The id becomes part of a folder path here, so this must stay after the resolve calls
      // above, which throw for a refused id.
      const std::string frames = resolve_thumbnails_dir() + "/frames/" + project;
      // A link at this name is left alone, and a folder that is only partly removed does not fail
      // the command.
      if (storage::is_dir_follow(frames) && !storage::is_symlink_entry(frames)) {
        std::error_code ec;
        std::filesystem::remove_all(frames, ec);
      }
      return nullptr;
    });
  });

  table.add_async("clear_project_thumbnail_lock", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    return on_blocking(inv, [=]() -> Json {
      // All three files go: with no picture left the next full request makes an automatic one, and
      // without the lock later requests may replace it.
      auto guard = project_locks().acquire(project);
      remove_if_regular(resolve_thumbnail_lock_path(project));
      remove_if_regular(resolve_thumbnail_path(project));
      remove_if_regular(resolve_thumbnail_gen_path(project));
      return nullptr;
    });
  });

  table.add_async("extract_video_frames", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    const std::string video = inv.str("videoPath");
    const uint64_t count_raw = inv.uinteger("count");
    // Tested before the cast, which would wrap: 4294967297 would become 1 and pass the limit
    // below.
    if (count_raw > UINT32_MAX) throw host::CommandError("invalid args `count` for command `extract_video_frames`: invalid value: integer `" + std::to_string(count_raw) + "`, expected u32");
    const uint32_t count = static_cast<uint32_t>(count_raw);
    // One FFmpeg run per frame, all in one blocking task: the strip's size is bounded.
    if (count > kMaxStripFrames)
      throw ThumbnailError("Trop d'images demandées : " + std::to_string(count) + " (au plus " +
                           std::to_string(kMaxStripFrames) + ")");
    auto state = inv.state<FfmpegState>("ffmpegState");
    return on_blocking(inv, [=]() -> Json {
      if (!is_regular(video)) throw ThumbnailError("video file not found");
      const std::string dir = resolve_frames_dir(project);
      const std::string ffmpeg = state->ffmpeg_path();
      const std::string ffprobe = state->ffprobe_path();
      // Held across the probes and all frames. At 15 s per run, a strip of 5 can hold it for about
      // 105 s: FFprobe, the duration fallback and five frames.
      auto guard = project_locks().acquire(project);
      double duration = 0;
      const VideoFacts facts = facts_of(video, ffprobe, state->has_zscale(), &duration);
      if (duration < 0) duration = probe_duration(ffmpeg, video).value_or(0);
      Json frames = Json::array();
      // A count of 0 still gives one time, so the answer then has one frame.
      const auto times = distribute_frame_timestamps(count, duration);
      for (std::size_t k = 0; k < times.size(); ++k) {
        const std::string out = dir + "/frame-" + std::to_string(k) + ".jpg";
        // An error at one frame ends the command without a list, though the files already made for
        // earlier frames stay on disk.
        run_ffmpeg_single_frame(ffmpeg, video, out, times[k], facts);
        Json f = Json::object();
        f["path"] = answer_path(out);
        f["timeSec"] = times[k];
        frames.push_back(std::move(f));
      }
      return frames;
    });
  });

  table.add_async("set_project_thumbnail_from_frame", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    const std::string video = inv.str("videoPath");
    const double at = inv.number("frameTime");
    auto state = inv.state<FfmpegState>("ffmpegState");
    return on_blocking(inv, [=]() -> Json {
      if (!is_regular(video)) throw ThumbnailError("video file not found");
      const std::string t_path = resolve_thumbnail_path(project);
      const std::string l_path = resolve_thumbnail_lock_path(project);
      const std::string ffmpeg = state->ffmpeg_path();
      const std::string ffprobe = state->ffprobe_path();
      // Taken after the checks and paths, so a request that fails on those does not wait for a
      // running one.
      auto guard = project_locks().acquire(project);
      const VideoFacts facts = facts_of(video, ffprobe, state->has_zscale(), nullptr);
      run_ffmpeg_single_frame(ffmpeg, video, t_path, at, facts);
      // Written after the run, so an FFmpeg error leaves the old lock as it was. The text reads
      // back as the same double, so a later refresh asks for the same time.
      write_lock(l_path, frame_lock_text(at));
      if (gen_may_be_written(facts)) write_gen_quietly(project, video);
      return answer_path(t_path);
    });
  });

  table.add_async("set_custom_project_thumbnail", [](host::Invocation& inv) -> Json {
    const std::string project = inv.str("projectId");
    const std::string image = inv.str("sourceImagePath");
    auto state = inv.state<FfmpegState>("ffmpegState");
    return on_blocking(inv, [=]() -> Json {
      if (!is_regular(image)) throw ThumbnailError("image file not found");
      const std::string t_path = resolve_thumbnail_path(project);
      const std::string l_path = resolve_thumbnail_lock_path(project);
      const std::string ffmpeg = state->ffmpeg_path();
      if (!is_valid_utf8(image)) throw ThumbnailError("image path not utf-8");
      if (!is_valid_utf8(t_path)) throw ThumbnailError("cache path not utf-8");
      auto guard = project_locks().acquire(project);
      const std::string tmp = host::temporary_sibling(t_path) + ".jpg";
      try {
        // An image gets no probe and no tone mapping, just scaling and padding. "-frames:v 1"
        // takes a single picture even from an animated file.
        run_ffmpeg_capture(ffmpeg, {"-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file,pipe,crypto",
                                    "-i", image, "-vf", kScalePadGraph, "-frames:v", "1", "-q:v", "2", "-update", "1", "-y", tmp});
      } catch (...) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        throw;
      }
      std::error_code ec;
      std::filesystem::rename(tmp, t_path, ec);
      if (ec) {
        std::filesystem::remove(tmp, ec);
        throw ThumbnailError("rename thumbnail: " + os_error_text(ec.value()));
      }
      write_lock(l_path, "custom");
      // Recording no source keeps a video path out of the gen file, as this picture does not come
      // from one; the raised generation and the lock give the early answer in get_or_generate().
      write_gen_quietly(project, std::nullopt);
      return answer_path(t_path);
    });
  });
}

}  // namespace vm
