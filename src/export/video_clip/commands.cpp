// The clip commands of the video import dialog: extraction with cancel, clip deletion, and the
// preview frames of its range picker.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "storage/clips/clips_dir.hpp"
#include "export/export_output/settings_reader.hpp"
#include "export/export_output/source_facts.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "media/proxy/hwaccel.hpp"
#include "storage/project/errors.hpp"
#include "storage/project/project_id.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/blocking_answer.hpp"
#include "velmaris/host/commands.hpp"
#include "export/video_clip/clip_run.hpp"
#include "export/video_clip/preview_frame.hpp"

namespace vm::video_clip {

// One cancel flag shared by every clip extraction.
struct VideoClipState {
  // Held by shared_ptr because the extraction job keeps its own copy, while the cancel command
  // reaches the same atomic through the registry.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// stat follows links, so a link to a regular file passes. A missing path, a folder and a failed
// stat all answer false.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Rethrows a StorageError as a CommandError with the same text; other exception types pass through
// unchanged.
std::string clips_dir_or_fail(const std::string& project_id) {
  try {
    return clips::clips_dir(project_id);
  } catch (const storage::StorageError& e) {
    throw host::CommandError(e.what());
  }
}

// For deletions: the folder's path after the id rule, nothing created.
std::string clips_path_or_fail(const std::string& project_id) {
  try {
    return clips::clips_dir_path(project_id);
  } catch (const storage::StorageError& e) {
    throw host::CommandError(e.what());
  }
}

}  // namespace

}  // namespace vm::video_clip

namespace vm {

using namespace vm::video_clip;

void manage_video_clip_state(host::StateRegistry& states) { states.manage(std::make_shared<VideoClipState>()); }

// Argument checks run in the handlers, while FFmpeg and FFprobe runs go to the blocking pool. The
// jobs capture values, not references to handler locals.
void register_video_clip_commands(host::CommandTable& table) {
  table.add_async("run_video_clip_extract", [](host::Invocation& inv) -> Json {
    auto state = inv.state<VideoClipState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    const VideoClipArgs args = export_output::read_settings(inv, "args", read_video_clip_args);
    // The name has to pass here before it is joined to the clips folder below.
    if (auto err = dest_filename_error(args.dest_filename)) throw host::CommandError(*err);
    if (!is_regular_file(args.src_path)) throw host::CommandError("fichier introuvable: " + args.src_path);
    try {
      // Judges the arguments alone, before any process starts. The comparison with the source
      // needs a probe and waits for the job.
      check_clip_range(args);
    } catch (const std::exception& e) {
      throw host::CommandError(e.what());
    }
    // The folder is asked for after the checks above, so a refused request stops before clips_dir
    // is called.
    const std::string output = lossy_utf8(clips_dir_or_fail(args.project_id) + "/" + args.dest_filename);
    // Lowers a cancel left over from earlier. It happens before the job is queued, so a cancel
    // arriving while the job waits is not erased by the job itself.
    state->cancel->store(false);
    auto cancel = state->cancel;
    const std::string ffmpeg = ffmpeg_state->ffmpeg_path();
    const std::string ffprobe = ffmpeg_state->ffprobe_path();
    // The hardware state is optional; without it the clip goes to the software encoder.
    auto hwaccel = inv.app().states().try_get<proxy::HwAccelState>();
    const proxy::HwEncoder encoder = hwaccel ? hwaccel->current() : proxy::HwEncoder::Cpu;
    // The job keeps this bare pointer, so the app's event bus has to outlive it.
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(inv, [args, output, cancel, events, ffmpeg, ffprobe, encoder]() -> Json {
      // A source that fails this check throws before run_ffmpeg_clip is reached.
      check_clip_against_source(args, export_output::probe_source_facts(ffprobe, args.src_path));
      const auto path = run_ffmpeg_clip(args, output, *cancel, *events, ffmpeg, encoder);
      // A cancelled run answers null, which the interface can tell apart from an error.
      return path ? Json(*path) : Json(nullptr);
    });
  });

  table.add_async("cancel_video_clip_extract", [](host::Invocation& inv) -> Json {
    // Raises the flag and answers without waiting for the job. With no job running, the flag stays
    // up until the next extraction lowers it.
    inv.state<VideoClipState>("state")->cancel->store(true);
    return nullptr;
  });

  table.add_async("delete_project_clip_file", [](host::Invocation& inv) -> Json {
    const std::string project_id = inv.str("projectId");
    const std::string filename = inv.str("filename");
    const std::string dir = clips_path_or_fail(project_id);
    // The name is checked before it becomes part of a path, as the project id was one step
    // earlier.
    if (!clips::is_safe_clip_filename(filename))
      throw host::CommandError("invalid filename: " + storage::id_text(filename));
    const std::string file = dir + "/" + filename;
    std::error_code ec;
    // A missing file or one that is not regular answers false rather than an error.
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    // remove also returns false when the file vanished since the test above; ec is clear then, so
    // the command still answers true.
    if (!std::filesystem::remove(file, ec) && ec)
      throw host::CommandError("remove clip file: " + storage::io_error_text(std::system_error(ec)));
    return true;
  });

  table.add_async("delete_project_clips", [](host::Invocation& inv) -> Json {
    const std::string dir = clips_path_or_fail(inv.str("projectId"));
    std::error_code ec;
    // symlink_status does not follow links: if the clips path is itself a link, nothing is removed
    // and the target keeps its contents. A missing folder also answers null.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) {
      std::filesystem::remove_all(dir, ec);
      if (ec) throw host::CommandError("remove clips dir: " + storage::io_error_text(std::system_error(ec)));
    }
    return nullptr;
  });

  table.add_async("video_preview_frame", [](host::Invocation& inv) -> Json {
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    const PreviewFrameArgs args = inv.read("args", read_preview_frame_args);
    const bool source_is_hdr = inv.boolean("sourceIsHdr");
    if (!is_regular_file(args.src_path)) throw host::CommandError("fichier introuvable: " + args.src_path);
    const std::string ffmpeg = ffmpeg_state->ffmpeg_path();
    std::shared_ptr<const FfmpegPaths> paths;
    try {
      paths = ffmpeg_state->snapshot();
    } catch (const std::exception&) {
      // no zscale then: the plain scale filter
    }
    // Without a snapshot, zscale is false and ffprobe stays empty; the empty path is not used,
    // because the job probes only when zscale holds.
    const bool zscale = paths && paths->has_zscale;
    const std::string ffprobe = paths ? paths->ffprobe : "";
    return host::answer_from_blocking_pool(inv, [args, source_is_hdr, zscale, ffmpeg, ffprobe]() -> Json {
      // The transfer matters for tone mapping alone, so other requests skip the probe; the Pq
      // passed for them is not read by the filter builder.
      const hdr::ColorTransfer transfer = source_is_hdr && zscale ? hdr_transfer_of(args.src_path, ffprobe)
                                                                   : hdr::ColorTransfer::Pq;
      return run_preview_frame(ffmpeg, build_preview_frame_args(args, source_is_hdr, zscale, transfer));
    });
  });
}

}  // namespace vm
