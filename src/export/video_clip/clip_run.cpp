/*
 * Runs the clip's FFmpeg command, first with the requested encoder and then, if that fails, in
 * software. run_stage returns normally for a finished or cancelled run and throws ClipError for a
 * failed one, so only a failure leads to a second attempt. The output file is removed after a
 * cancellation or a ClipError.
 */
#include "export/video_clip/clip_run.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engines/ffmpeg/position_report.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/text.hpp"

namespace vm::video_clip {

namespace {

void remove_output(const std::string& output) {
  // The error_code form reports a failed removal without throwing, so it can't replace the error
  // being handled.
  std::error_code ec;
  std::filesystem::remove(output, ec);
}

enum class Stage { Done, Cancelled };

// One FFmpeg run with one encoder. Throws ClipError with the attempt's error.
Stage run_stage(const VideoClipArgs& args, const std::string& output, const std::atomic<bool>& cancel,
                host::EventBus& events, const std::string& ffmpeg, proxy::HwEncoder encoder, double total) {
  ChildProcess child;
  try {
    child = spawn_ffmpeg(ffmpeg, build_clip_args(args, encoder, output));
  } catch (const std::system_error& e) {
    // A failed launch counts as a failed attempt, so a hardware request is launched once more for
    // software.
    throw ClipError("Lancement de FFmpeg impossible: " + os_error_text(e.code().value()));
  }
  FfmpegErrorTail diagnostics(kClipDiagnosticLines);
  FfmpegWaitOutcome outcome;
  try {
    outcome = wait_for_ffmpeg_process(child, cancel, [&](std::string line) {
      // Position lines stop here even when no time can be read from them, which keeps them out of
      // the error text.
      if (is_position_report(line)) {
        if (auto seconds = position_report_seconds(line)) {
          // FFmpeg may report slightly past the end: 12.04 of 12 is sent as 12. The clamp needs
          // `total` to be at least 0, which clip_duration ensures.
          const double processed = std::clamp(*seconds, 0.0, total);
          events.emit("video-clip-progress", Json{{"processedSec", processed}, {"totalSec", total}});
        }
        return;
      }
      if (is_ffmpeg_progress_kv(line) || ffmpeg_text::trim(line).empty()) return;
      diagnostics.push(std::move(line));
    });
  } catch (const FfmpegError& e) {
    throw ClipError(e.what());
  }
  // Tested before the exit status: a stopped process may look like a failed one, and would then be
  // retried in software.
  if (outcome.cancelled()) return Stage::Cancelled;
  if (!outcome.status.success())
    throw ClipError("FFmpeg a échoué (extraction de l'extrait).\n" + diagnostics.last_lines(kClipDiagnosticLines));
  return Stage::Done;
}

}  // namespace

std::optional<std::string> run_ffmpeg_clip(const VideoClipArgs& args, const std::string& output,
                                           const std::atomic<bool>& cancel, host::EventBus& events,
                                           const std::string& ffmpeg, proxy::HwEncoder encoder) {
  std::vector<proxy::HwEncoder> attempts{encoder};
  // Nvenc gives two attempts, Nvenc then Cpu; a Cpu request gives one.
  if (encoder != proxy::HwEncoder::Cpu) attempts.push_back(proxy::HwEncoder::Cpu);
  const double total = clip_duration(args);
  for (size_t i = 0; i < attempts.size(); ++i) {
    try {
      if (run_stage(args, output, cancel, events, ffmpeg, attempts[i], total) == Stage::Cancelled) {
        remove_output(output);
        return std::nullopt;
      }
      return output;
    } catch (const ClipError& e) {
      remove_output(output);
      // The caller receives the last attempt's error; the first one's goes only to stderr.
      if (i + 1 == attempts.size()) throw;
      std::fprintf(stderr, "[video_clip] encodeur %s en échec, repli logiciel: %s\n",
                   proxy::hw_encoder_name(attempts[i]), e.what());
    }
  }
  return std::nullopt;  // not reached: the last attempt returns or throws
}

}  // namespace vm::video_clip
