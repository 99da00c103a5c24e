/*
 * Exports a time range of one audio stream of a media file as MP3 or 16-bit PCM by running FFmpeg.
 * The arguments are read from JSON, checked on their own and then against the probed source, and
 * turned into a command line; the output goes to a staged path and is published to the destination
 * only after FFmpeg succeeds. FFmpeg's stderr carries progress, banner and errors together, and
 * the run loop sorts them. run_ffmpeg_audio does the source check itself but not
 * check_audio_export_args, which belongs before it. A cancel makes it return false, while other
 * failures throw.
 */
#include "export/audio_export/audio_export.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "export/export_output/export_output.hpp"
#include "export/export_output/input_args.hpp"
#include "export/export_output/settings_reader.hpp"
#include "export/export_output/source_facts.hpp"
#include "engines/ffmpeg/decimals.hpp"
#include "engines/ffmpeg/error_summary.hpp"
#include "engines/ffmpeg/exit_status.hpp"
#include "engines/ffmpeg/position_report.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"

namespace vm::audio_export {

using ffmpeg_text::decimals;

AudioExportArgs read_audio_export_args(const Json& v) {
  AudioExportArgs a;
  host::read_record(v, {"AudioExportArgs", true},
                    {{"inputPath", a.input_path},
                     {"embeddedAudioIndex", a.embedded_audio_index,
                      [](const Json& j) -> std::optional<uint32_t> {
                        if (j.is_null()) return std::nullopt;
                        return host::read_u32(j);
                      },
                      host::Presence::Optional},
                     {"inPoint", a.in_point},
                     {"outPoint", a.out_point},
                     {"format", a.format},
                     {"gain", a.gain},
                     {"destPath", a.dest_path}});
  return a;
}

void check_audio_export_args(const AudioExportArgs& a) {
  using export_output::SettingError;
  if (!std::isfinite(a.in_point)) throw SettingError("inPoint", "un nombre fini est attendu");
  if (!std::isfinite(a.out_point)) throw SettingError("outPoint", "un nombre fini est attendu");
  // FFmpeg's volume filter holds its factor in a 32-bit float.
  if (!std::isfinite(a.gain) || a.gain < 0 || a.gain > std::numeric_limits<float>::max())
    throw SettingError("gain", "un nombre fini, positif ou nul, est attendu");
  // The test uses the clamped start: in -2 and out 5 give 5 s and pass, in 5 and out 5 give 0 and
  // fail.
  if (!(export_duration(a) > 0)) throw SettingError("outPoint", "la fin doit venir après le début");
}

void check_against_source(const AudioExportArgs& a, const export_output::SourceFacts& source) {
  using export_output::SettingError;
  const uint32_t index = a.embedded_audio_index.value_or(0);
  // Has to come before the next test, whose message computes audio_streams - 1.
  if (source.audio_streams == 0) throw SettingError("inputPath", "le fichier n'a aucune piste audio");
  if (index >= source.audio_streams)
    throw SettingError("embeddedAudioIndex", "le fichier n'a que " + std::to_string(source.audio_streams) +
                                                 (source.audio_streams == 1 ? " piste audio" : " pistes audio") +
                                                 " (de 0 à " + std::to_string(source.audio_streams - 1) + ")");
  if (source.duration_sec && export_start(a) >= *source.duration_sec)
    throw SettingError("inPoint", "le début est au-delà de la fin du fichier (" +
                                      ffmpeg_text::decimals(*source.duration_sec) + " s)");
}

double export_start(const AudioExportArgs& a) { return a.in_point > 0 ? a.in_point : 0.0; }

double export_duration(const AudioExportArgs& a) {
  const double d = a.out_point - export_start(a);
  return d > 0 ? d : 0.0;
}

std::string shortest_decimal(double v) {
  char buf[512];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return decimals(v, 6);
  return std::string(buf, end);
}

std::vector<std::string> build_audio_export_args(const AudioExportArgs& a, const std::string& output) {
  // Placed before -i, -ss seeks in the input and the output clock starts at 0, so -t below takes a
  // length and not an end time: in 10 and out 25 give a seek to 10 and a length of 15.
  std::vector<std::string> args{"-y", "-nostdin", "-ss", decimals(export_start(a))};
  for (auto& w : export_output::local_input_whitelist()) args.push_back(w);
  args.insert(args.end(), {"-i", a.input_path, "-map", "0:a:" + std::to_string(a.embedded_audio_index.value_or(0)),
                           "-vn", "-sn", "-dn", "-t", decimals(export_duration(a))});
  // A gain within 0.001 of 1 adds no filter: 1.0005 is treated as 1, while 0.5 gives volume=0.5.
  if (std::fabs(a.gain - 1) > 0.001) args.insert(args.end(), {"-af", "volume=" + shortest_decimal(a.gain)});
  args.insert(args.end(), {"-ac", "2", "-ar", "48000"});
  if (a.format == "mp3")
    args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "320k"});
  else
    args.insert(args.end(), {"-c:a", "pcm_s16le"});
  // Progress goes to stderr, the same pipe as the messages, so a single reader serves both.
  args.insert(args.end(), {"-progress", "pipe:2", "-nostats", lossy_utf8(output)});
  return args;
}

bool run_ffmpeg_audio(const AudioExportArgs& a, const std::atomic<bool>& cancel, const std::string& ffmpeg,
                      const std::string& ffprobe, host::EventBus& events) {
  using export_output::ExportOutput;
  check_against_source(a, export_output::probe_source_facts(ffprobe, a.input_path));
  ExportOutput staged = ExportOutput::for_destination(a.dest_path, export_output::OutputKind::Audio);
  const double total = export_duration(a);
  ChildProcess child;
  try {
    child = spawn_ffmpeg(ffmpeg, build_audio_export_args(a, staged.path()));
  } catch (const std::system_error& e) {
    throw std::runtime_error("Lancement de FFmpeg impossible: " + os_error_text(e.code().value()));
  }
  const int err_fd = child.take_stderr_fd();
  if (err_fd < 0) {
    child.kill_and_reap();
    throw std::runtime_error("stderr FFmpeg indisponible");
  }
  FfmpegErrorTail tail(kAudioExportTailLines);
  std::string banner;  // for the log only
  bool stopped = false;
  {
    // The reader also wakes every 50 ms to look at the flag, so a cancel reaches an FFmpeg that
    // prints nothing (a stalled input) too.
    auto lines = lossy_lines(err_fd, true, &cancel);
    while (auto line = lines.next()) {
      if (cancel.load()) break;
      if (auto seconds = position_report_seconds(*line)) {
        // Clamped to 0..total, so a position reported past the end shows as complete and not as
        // more than the whole.
        events.emit("audio-export-progress",
                    Json{{"processedSec", std::min(std::max(*seconds, 0.0), total)}, {"totalSec", total}});
        continue;
      }
      if (is_ffmpeg_progress_kv(*line) || ffmpeg_text::trim(*line).empty()) continue;
      if (is_ffmpeg_banner_line(*line)) {
        banner += *line + "\n";
        continue;
      }
      tail.push(std::move(*line));
    }
    // Looked at again because the reader can end on the flag without returning a line. The kill
    // comes before the wait below, which would otherwise last until FFmpeg ended by itself.
    if (cancel.load()) {
      stopped = true;
      child.kill_and_reap();
    }
  }
  ExitStatus status;
  try {
    status = child.wait();
  } catch (const std::system_error& e) {
    throw std::runtime_error("Attente de FFmpeg impossible: " + os_error_text(e.code().value()));
  }
  // Comes before the status test, because a killed FFmpeg also reports failure. A cancel raised
  // just after FFmpeg finished still counts, as nothing has been published yet.
  if (stopped || cancel.load()) return false;
  if (!status.success()) {
    const std::string lines = tail.last_lines(kAudioExportTailLines);
    // The log gets the banner as well; the exception carries only the last error lines.
    log_warn("velmaris::audio_export", "[audio-export] ffmpeg failed (" + exit_status_description(status) + "):\n" +
                                           banner + lines);
    throw std::runtime_error("FFmpeg a échoué (export audio).\n" + lines);
  }
  try {
    staged.publish(a.dest_path, cancel);
  } catch (const std::exception&) {
    // publish is given the flag too, so an error while the flag is raised is taken as a cancel and
    // not reported as a failure.
    if (cancel.load()) return false;
    throw;
  }
  return true;
}

}  // namespace vm::audio_export
