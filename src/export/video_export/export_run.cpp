/*
 * Takes a pending band export through to its MP4, and reports each failure inside the run as an
 * ExportRunError. Checks that need no rendering come first, then the strip is shrunk and flushed,
 * FFmpeg runs as a child process, and its finished output is published to the destination. The
 * order matters because the shrink rewrites the band's width and metadata, from which the layout,
 * the file size and the arguments are then derived. While FFmpeg runs, this thread turns its
 * output lines into progress events and a second thread announces preview images; both watch the
 * same cancel flag.
 */
#include "export/video_export/export_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <system_error>

#include "media/encoder_detection/encoders.hpp"
#include "export/export_output/export_output.hpp"
#include "export/export_output/input_args.hpp"
#include "export/export_output/settings_reader.hpp"
#include "engines/ffmpeg/hdr_chain.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/probe.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "export/video_export/export_graph.hpp"
#include "export/video_export/preview_watcher.hpp"
#include "export/video_export/strip_downscale.hpp"

namespace vm::video_export {

namespace {

// Bounds the FFmpeg output kept for a failure message, however long the render talks.
constexpr size_t kTailLines = 60;

// A named encoder is returned unchanged, without asking whether this FFmpeg has it. Only "auto"
// runs the detection, where the first match in the order below wins: with both nvenc and qsv
// found, the answer is "nvenc".
std::string resolve_encoder(const std::string& wanted, const std::string& ffmpeg) {
  if (wanted != "auto") return wanted;
  const auto found = encoder_detection::detect_video_encoders_cached(ffmpeg);
  if (found.videotoolbox) return "videotoolbox";
  if (found.nvenc) return "nvenc";
  if (found.amf) return "amf";
  if (found.qsv) return "qsv";
  return "software";
}

// JSON has no NaN or infinity, so a non-finite reading becomes null just like a missing one.
Json opt_json(const std::optional<float>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return Json(static_cast<double>(*v));
}

std::string list_notation(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + debug_quoted(args[i]);
  return out + "]";
}

}  // namespace

Json progress_payload(uint32_t current, uint32_t total, std::optional<float> fps, std::optional<float> speed,
                      std::optional<uint64_t> total_size) {
  Json p = Json::object();
  p["currentFrame"] = current;
  p["totalFrames"] = total;
  p["fps"] = opt_json(fps);
  p["speed"] = opt_json(speed);
  p["totalSize"] = total_size ? Json(*total_size) : Json(nullptr);
  return p;
}

// Works from the share of the duration reached, clamped to 0..1, so a time past the end cannot
// exceed total_frames. For 300 frames at 30 fps the duration is 10 s; an out_time of 2.5 gives
// 0.25, hence frame 75. A zero fps or an empty render gives 0 instead of dividing by zero.
uint32_t frame_at(double out_time, uint32_t total_frames, uint32_t fps) {
  const double duration = fps == 0 ? 0.0 : static_cast<double>(total_frames) / fps;
  if (!(duration > 0) || total_frames == 0) return 0;
  const double ratio = std::min(std::max(out_time / duration, 0.0), 1.0);
  return saturate_u32(std::round(total_frames * ratio));
}

void check_frames_against_source(const ExportConfig& c, const export_output::SourceFacts& source) {
  if (c.fps == 0) throw export_output::SettingError("fps", "un nombre d'images par seconde supérieur à 0 est attendu");
  if (c.total_frames == 0) throw export_output::SettingError("totalFrames", "au moins une image est attendue");
  if (!source.duration_sec) return;
  // A source of 10.02 s at 30 fps gives 300.6, rounded up to 301, plus one: at most 302 frames.
  // When the probe gives no duration, this upper bound is not applied.
  const double most = std::ceil(*source.duration_sec * c.fps) + 1;
  if (static_cast<double>(c.total_frames) > most)
    throw export_output::SettingError(
        "totalFrames", std::to_string(c.total_frames) + " images dépassent la durée de la source (au plus " +
                           std::to_string(static_cast<uint64_t>(most)) + " à " + std::to_string(c.fps) + " i/s)");
}

void run_video_export(host::EventBus& events, SidecarHandle job, const std::shared_ptr<std::atomic<bool>>& cancel,
                        const RunTools& tools) {
  if (!job.band) throw ExportRunError("Données de bande absentes (init_band_data non appelé)");
  const ExportConfig& c = job.config;
  std::unique_ptr<BandWriter> band = std::move(job.band);
  // Copied because the band is released midway, while the path is needed until the end.
  const std::string folder = band->folder;
  // From here on every way out removes the working folder.
  struct FolderRemover {
    std::string folder;
    ~FolderRemover() { remove_folder(folder); }
  } remover{folder};
  const auto fail = [](const std::string& text) { throw ExportRunError(text); };
  // The render is copied into the destination's folder only once encoded whole: a folder that
  // takes no file is said now, not after the film.
  if (const std::string refused =
          export_output::folder_write_error(std::filesystem::path(c.output_path).parent_path().string());
      !refused.empty())
    fail(refused);
  try {
    export_output::require_regular_source(c.video_source_path);
    check_frames_against_source(c, export_output::probe_source_facts(tools.ffprobe, c.video_source_path));
  } catch (const std::exception& e) {
    // Probe and setting errors are rethrown as the one type the caller is promised, keeping their
    // text.
    fail(e.what());
  }

  const std::string encoder = resolve_encoder(c.encoder, tools.ffmpeg);
  events.emit("video-export-encoder", Json{{"encoder", encoder}});

  // Must come before layout_of, which has to see the shrunk width and the rescaled metadata. A
  // cancel during the shrink arrives here as a BandDataError and leaves as "cancelled".
  try {
    downscale_strip_if_needed(
        *band,
        [&](uint32_t done, uint32_t total) {
          events.emit("video-export-downscale-progress", Json{{"rowsDone", done}, {"totalRows", total}});
        },
        cancel.get());
  } catch (const BandDataError& e) {
    fail(e.what());
  }

  const std::string preview = folder + "/preview";
  std::error_code ec;
  // FFmpeg's image output does not create folders, so this one has to exist before the launch.
  std::filesystem::create_directories(preview, ec);
  if (ec) fail("Création du dossier preview impossible: " + os_error_text(ec.value()));
  // The pixels were written through the band's mapping, and FFmpeg opens the strip by path, so
  // they are flushed first. The layout is then taken before the reset, since nothing can be read
  // from the band afterwards.
  if (const int err = band->flush()) fail("Flush band_strip.rgba impossible: " + os_error_text(err));
  const BandLayout layout = layout_of(*band);
  band.reset();

  // A shrink packs the rows at the start of the file and leaves old pixels behind them. The file
  // is cut to exactly one RGBA frame: 1,000,000 by 180 takes 720,000,000 bytes, and shrunk to
  // 827,844 wide it keeps 596,047,680. The first factor is widened so the product is computed in
  // 64 bits.
  const uint64_t wanted = uint64_t(layout.strip_width) * layout.meta.band_height * 4;
  struct stat st {};
  if (::stat(layout.strip_path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > wanted) {
    const int fd = ::open(layout.strip_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail("Réouverture " + layout.strip_path + " impossible: " + os_error_text(errno));
    const int rc = ::ftruncate(fd, static_cast<off_t>(wanted));
    // Saved at once, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) fail("Truncate band_strip.rgba à " + std::to_string(wanted) + " octets impossible: " + os_error_text(err));
  }

  hdr::ColorTransfer transfer = hdr::ColorTransfer::Pq;
  if (c.source_is_hdr) {
    try {
      const proxy::ProbedVideo probed = proxy::probe_video(c.video_source_path, tools.ffprobe);
      const hdr::ColorTransfer tagged = hdr::color_transfer_of(probed.color_transfer);
      if (tagged != hdr::ColorTransfer::Sdr) transfer = tagged;  // said HDR without a tag: PQ
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }
  std::optional<std::string> qsv_codec;
  if (encoder == "qsv") {
    try {
      qsv_codec = export_output::probe_export_video_codec(tools.ffprobe, c.video_source_path);
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }
  const std::string color = color_conversion(c.source_is_hdr, tools.zscale, transfer);

  // Optional so that it can be built inside the try and still be there for the publish at the end.
  // FFmpeg writes to this output's own path, and the destination is only handed over after a
  // successful exit.
  std::optional<export_output::ExportOutput> output;
  try {
    output.emplace(export_output::ExportOutput::with_suffix(export_output::OutputKind::Video, ".mp4"));
  } catch (const std::exception& e) {
    fail(e.what());
  }
  const std::vector<std::string> args =
      build_export_args(c, layout, encoder, qsv_codec, color, lossy_utf8(output->path()));
  // The command line is what a support request needs to rerun an export: a plain record, not a warning.
  log_info("velmaris::video_export", "[export] ffmpeg args: " + list_notation(args));

  ChildProcess child;
  try {
    child = spawn_ffmpeg(tools.ffmpeg, args);
  } catch (const std::system_error& e) {
    fail("Impossible de lancer ffmpeg: " + os_error_text(e.code().value()));
  }

  // Declared after the folder remover, so it is destroyed first: the thread is joined before the
  // remover runs and before the events reference it captured can go out of use.
  WatcherGuard watcher;
  try {
    watcher = start_preview_watcher(preview, cancel, [&events](const std::string& path, uint32_t index) {
      events.emit("video-export-preview-frame", Json{{"path", path}, {"index", index}});
    });
  } catch (const std::system_error& e) {
    // FFmpeg is already running at this point, so it is stopped and reaped before the error
    // leaves.
    child.kill_and_reap();
    fail("Lancement de l'aperçu impossible: " + os_error_text(e.code().value()));
  }

  std::deque<std::string> tail;
  FfmpegProgressBlock block;
  FfmpegWaitOutcome outcome;
  try {
    // Each line is offered to the progress parser first. A completed block sends an event if it
    // carries an output time, and is dropped otherwise.
    outcome = wait_for_ffmpeg_process(child, *cancel, [&](std::string line) {
      if (auto done = block.feed(line)) {
        if (done->has_out_time())
          events.emit("video-export-progress",
                      progress_payload(frame_at(*done->out_time_sec, c.total_frames, c.fps), c.total_frames, done->fps,
                                       done->speed, done->total_size));
        return;
      }
      // Progress pairs and blank lines stay out of the tail, so they cannot push real messages out
      // of its 60 places.
      if (is_ffmpeg_progress_kv(line) || ffmpeg_text::trim(line).empty()) return;
      std::fprintf(stderr, "[export][ffmpeg] %s\n", line.c_str());
      if (tail.size() == kTailLines) tail.pop_front();
      tail.push_back(std::move(line));
    });
  } catch (const std::exception& e) {
    remove_folder(folder);
    fail(e.what());
  }
  // The watcher may still be running here; a pass that cannot list the folder counts 0 and
  // announces nothing.
  remove_folder(folder);

  // Tested before the exit status, so that a cancelled run is not reported as an FFmpeg failure.
  if (outcome.cancelled()) fail("cancelled");
  if (!outcome.status.success()) {
    std::string lines;
    for (size_t i = 0; i < tail.size(); ++i) lines += (i ? "\n" : "") + tail[i];
    if (tail.empty()) lines = "(aucune sortie stderr capturee)";
    fail("FFmpeg a echoue (code " + exit_status_text(outcome.status.code) + "). Encodeur: " + encoder +
         ", resolution: " + std::to_string(c.width) + "x" + std::to_string(c.height) + " @ " + std::to_string(c.fps) +
         " fps\n--- stderr (dernieres lignes) ---\n" + lines);
  }
  try {
    output->publish(c.output_path, *cancel);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  // Sent only after the publish has succeeded, so the full frame count from this event means the
  // file is in place.
  events.emit("video-export-progress", progress_payload(c.total_frames, c.total_frames, std::nullopt, std::nullopt, std::nullopt));
}

}  // namespace vm::video_export
