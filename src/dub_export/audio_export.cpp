/*
 * Builds the FFmpeg argument list for the dub sound and drives one export from staging to
 * publication. The arguments are laid down in the order base input, take inputs, filter graph,
 * mapping, codec, metadata, output, and the graph's input numbers depend on that order. The
 * command's script object has to outlive the FFmpeg run, because the arguments refer to its graph
 * file.
 */
#include "dub_export/audio_export.hpp"

#include "export_output/input_args.hpp"
#include "velmaris/base/text.hpp"

namespace vm::dub_export {

DubAudioCommand build_dub_audio_command(const DubAudioExportConfig& c, const std::string& output, MixRoad road) {
  DubAudioCommand cmd;
  std::vector<std::string>& a = cmd.args;
  a.push_back("-y");
  std::optional<uint64_t> base_frames;
  std::optional<TakeMix> folded;
  if (c.scope == "mix") {
    const auto range = input_range_args(c.start_sec, c.duration_sec);
    // The stem wins over the source when both are given.
    const std::optional<std::string>& base = c.base_stem_path ? c.base_stem_path : c.source_path;
    if (!base) throw DubExportError("mix complet demandé sans base (stem ou source)");
    a.insert(a.end(), range.begin(), range.end());
    const auto whitelist = export_output::local_input_whitelist();
    a.insert(a.end(), whitelist.begin(), whitelist.end());
    a.insert(a.end(), {"-i", *base});
    // Without a range the base plays whole, so no frame count is set for the mix.
    if (!range.empty()) base_frames = frames_of_seconds(c.duration_sec);
  } else {
    base_frames = frames_of_seconds(c.duration_sec);
    // The pre-mix road may take over the silent base as well; when it yields no plan, a generated
    // silence becomes input 0.
    if (road == MixRoad::Premix) folded = plan_premix_as_silent_base(c.takes, c.loudnorm, *base_frames);
    if (!folded) {
      const auto silent = silent_base_args(c.duration_sec);
      a.insert(a.end(), silent.begin(), silent.end());
    }
  }
  // The base holds input 0, so the takes are numbered from 1.
  cmd.mix = folded ? std::move(*folded) : plan_take_mix("[0:a]", 1, c.takes, c.loudnorm, road, base_frames);
  check_open_file_limit(cmd.mix.file_inputs, 1);
  a.insert(a.end(), cmd.mix.input_args.begin(), cmd.mix.input_args.end());
  cmd.script = std::make_unique<FilterScript>(cmd.mix.graph);
  const auto graph = cmd.script->args();
  a.insert(a.end(), graph.begin(), graph.end());
  a.insert(a.end(), {"-map", "[aout]"});
  const auto codec = audio_codec_args(c.format, c.bit_depth, c.mp3_bitrate_kbps);
  a.insert(a.end(), codec.begin(), codec.end());
  if (c.bwf && c.format != "mp3") {
    const auto bext = bwf_args(*c.bwf);
    a.insert(a.end(), bext.begin(), bext.end());
  }
  a.push_back(output);
  return cmd;
}

void export_dub_audio(host::EventBus& events, DubExportState& state, const std::string& ffmpeg,
                      const DubAudioExportConfig& c) {
  // A mix without takes still goes through, since it has a base to render.
  if (c.takes.empty() && c.scope != "mix") throw DubExportError("aucune prise à exporter");
  export_output::ExportOutput output = stage_dub_output(c.out_path, true);
  DubAudioCommand cmd = build_dub_audio_command(c, lossy_utf8(output.path()), MixRoad::Premix);
  RunExtras extras;
  extras.premix = std::move(cmd.mix.premix);
  run_ffmpeg_with_progress(events, state, ffmpeg, cmd.args, "audio", c.duration_sec, std::move(extras));
  // Dropped only now that the run has returned and the graph is no longer needed.
  cmd.script.reset();
  publish_dub_output(std::move(output), c.out_path, *state.cancel_flag());
}

}  // namespace vm::dub_export
