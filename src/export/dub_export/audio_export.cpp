/*
 * Builds and runs the FFmpeg command that exports dubbed takes as an audio file, over a base track
 * or over silence. export_dub_audio checks values and sources, stages the output, runs the command
 * and publishes the result. With loudnorm the command is built twice: the first run only measures,
 * and measure_loudness turns its printed result into the filter text that the second run puts in
 * its graph. The premix is moved out of each command into the run's extras, and the command keeps
 * its filter script alive during the run.
 */
#include "export/dub_export/audio_export.hpp"

#include "export/dub_export/dub_checks.hpp"
#include "export/dub_export/loudness.hpp"
#include "export/export_output/input_args.hpp"
#include "velmaris/base/text.hpp"

namespace vm::dub_export {

DubAudioCommand build_dub_audio_command(const DubAudioExportConfig& c, const std::string& output, MixRoad road,
                                        std::chrono::system_clock::time_point made, const LoudnessStep& loudness) {
  DubAudioCommand cmd;
  std::vector<std::string>& a = cmd.args;
  a.push_back("-y");
  std::optional<uint64_t> base_frames;
  std::optional<TakeMix> folded;
  if (c.scope == "mix") {
    const auto range = input_range_args(c.start_sec, c.duration_sec);
    const std::optional<std::string>& base = c.base_stem_path ? c.base_stem_path : c.source_path;
    if (!base) throw DubExportError("mix complet demandé sans base (stem ou source)");
    a.insert(a.end(), range.begin(), range.end());
    const auto whitelist = export_output::local_input_whitelist();
    a.insert(a.end(), whitelist.begin(), whitelist.end());
    a.insert(a.end(), {"-i", *base});
    // The planner gets a frame count only when the base is cut to a range; otherwise base_frames
    // stays empty.
    if (!range.empty()) base_frames = frames_of_seconds(c.duration_sec);
  } else {
    base_frames = frames_of_seconds(c.duration_sec);
    // The premix plan may come back empty. Then the silent base becomes input 0 and the takes are
    // planned from input 1 on; when there is a plan, no input is added ahead of its own.
    if (road == MixRoad::Premix) folded = plan_premix_as_silent_base(c.takes, c.loudnorm, *base_frames);
    if (!folded) {
      const auto silent = silent_base_args(c.duration_sec);
      a.insert(a.end(), silent.begin(), silent.end());
    }
  }
  cmd.mix = folded ? std::move(*folded) : plan_take_mix("[0:a]", 1, c.takes, c.loudnorm, road, base_frames);
  check_open_file_limit(cmd.mix.file_inputs, 1);
  a.insert(a.end(), cmd.mix.input_args.begin(), cmd.mix.input_args.end());
  if (c.loudnorm && loudness.piece) {
    // Only the last occurrence is replaced, and a graph without the piece stays as it is. This has
    // to come before the script is built from the graph.
    const size_t at = cmd.mix.graph.rfind(kLoudnormPiece);
    if (at != std::string::npos) cmd.mix.graph.replace(at, std::string(kLoudnormPiece).size(), *loudness.piece);
  }
  cmd.script = std::make_unique<FilterScript>(cmd.mix.graph);
  const auto graph = cmd.script->args();
  a.insert(a.end(), graph.begin(), graph.end());
  a.insert(a.end(), {"-map", "[aout]"});
  // The render ends at the asked length whatever the inputs hold.
  a.insert(a.end(), {"-t", three_decimals(c.duration_sec)});
  // A measuring run ends here, so codec, BWF data and output path stay out of its arguments.
  if (loudness.measure) {
    a.insert(a.end(), {"-f", "null", "-"});
    return cmd;
  }
  const auto codec = audio_codec_args(c.format, c.bit_depth, c.mp3_bitrate_kbps);
  a.insert(a.end(), codec.begin(), codec.end());
  if (c.bwf && c.format != "mp3") {
    const auto bext = bwf_args(*c.bwf);
    a.insert(a.end(), bext.begin(), bext.end());
    const auto dated = bwf_origination_args(made);
    a.insert(a.end(), dated.begin(), dated.end());
  }
  a.push_back(output);
  return cmd;
}

std::string measure_loudness(host::EventBus& events, DubExportState& state, const std::string& ffmpeg,
                             const DubAudioExportConfig& c, const std::string& phase) {
  DubAudioCommand measure = build_dub_audio_command(c, "-", MixRoad::Premix, std::chrono::system_clock::now(),
                                                    {loudness_measure_piece(), true});
  RunExtras first;
  first.premix = std::move(measure.mix.premix);
  // The two runs share one progress scale: this one ends at 50 and the export starts from there.
  first.percent_to = 50;
  const std::string printed =
      run_ffmpeg_with_progress(events, state, ffmpeg, measure.args, phase, c.duration_sec, std::move(first));
  const auto measured = parse_loudness_measure(printed);
  if (!measured) throw DubExportError("Mesure du volume impossible : FFmpeg n'a pas donné la sonie du mix.");
  return loudness_apply_piece(*measured);
}

void export_dub_audio(host::EventBus& events, DubExportState& state, const DubAudioTools& tools,
                      const DubAudioExportConfig& c) {
  const std::string& ffmpeg = tools.ffmpeg;
  if (c.takes.empty() && c.scope != "mix") throw DubExportError("aucune prise à exporter");
  try {
    check_dub_values(c.duration_sec, c.start_sec, c.takes);
    const std::optional<std::string>& base = c.base_stem_path ? c.base_stem_path : c.source_path;
    if (c.scope == "mix" && !base) throw DubExportError("mix complet demandé sans base (stem ou source)");
    // Outside the mix scope the source is not an input of the command, yet it is still handed to
    // the source check when there is one.
    std::vector<std::string> others;
    if (c.scope == "mix") others.push_back(*base);
    else if (c.source_path) others.push_back(*c.source_path);
    check_dub_sources(c.takes, others);
    check_dub_audio_reach(c, tools.ffprobe);
  } catch (const DubExportError&) {
    throw;
  } catch (const std::exception& e) {
    throw DubExportError(e.what());
  }
  export_output::ExportOutput output = stage_dub_output(c.out_path, true);
  // Taken before the measuring run, so the date written in the file is the start of the export,
  // not the end of the measurement.
  const auto made = std::chrono::system_clock::now();
  LoudnessStep apply;
  RunExtras extras;
  if (c.loudnorm) {
    apply.piece = measure_loudness(events, state, ffmpeg, c, "audio");
    extras.percent_from = 50;
  }
  DubAudioCommand cmd = build_dub_audio_command(c, lossy_utf8(output.path()), MixRoad::Premix, made, apply);
  extras.premix = std::move(cmd.mix.premix);
  run_ffmpeg_with_progress(events, state, ffmpeg, cmd.args, "audio", c.duration_sec, std::move(extras));
  // The script is let go only once FFmpeg has finished, since its arguments are part of that
  // command.
  cmd.script.reset();
  publish_dub_output(std::move(output), c.out_path, *state.cancel_flag());
}

}  // namespace vm::dub_export
