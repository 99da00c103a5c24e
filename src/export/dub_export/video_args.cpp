/*
 * Decodes the export request and turns it into FFmpeg arguments for the dubbed video.
 * build_dub_video_args appends in command-line order, and the position of each input fixes the
 * stream labels the filter graph uses, so inputs and labels must change together. Sound is mapped
 * from [aout], while the video chain supplies [venc] for the encoder and [vprev] for the preview
 * frames. build_dub_video_command runs on top of it, moves the graph into a file and returns a
 * command that owns that file and the take mix.
 */
#include "export/dub_export/video_args.hpp"

#include "export/dub_export/dub_run.hpp"
#include "export/dub_export/video_times.hpp"
#include "export/export_output/input_args.hpp"
#include "velmaris/host/arg_fields.hpp"

namespace vm::dub_export {

using host::ArgField;
using host::Presence;

namespace {

// Null gives an empty optional, while a value of another type is an error rather than being
// converted.
std::optional<std::string> read_optional_text(const Json& j) {
  if (j.is_null()) return std::nullopt;
  if (!j.is_string()) throw JsonError("invalid type: " + json_type_text(j) + ", expected a string");
  return j.get<std::string>();
}

std::optional<uint32_t> read_optional_u32(const Json& j) {
  return j.is_null() ? std::nullopt : std::optional<uint32_t>(host::read_u32(j));
}

std::optional<double> read_optional_f64(const Json& j) {
  if (j.is_null()) return std::nullopt;
  if (!j.is_number()) throw JsonError("invalid type: " + json_type_text(j) + ", expected f64");
  return j.get<double>();
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

void append_input(std::vector<std::string>& a, const std::string& path) {
  append(a, export_output::local_input_whitelist());
  a.insert(a.end(), {"-i", path});
}

}  // namespace

DubVideoExportConfig read_dub_video_config(const Json& v) {
  DubVideoExportConfig c;
  // The order of the fields is part of the format, because the record may also arrive as plain
  // values in order: moving one changes the meaning of the positions after it.
  host::read_record(
      v, {"DubVideoExportConfig", true},
      {ArgField("sourcePath", c.source_path), ArgField("outPath", c.out_path),
       ArgField("baseStemPath", c.base_stem_path, read_optional_text, Presence::OptionalInMap),
       ArgField("takes", c.takes, [](const Json& j) { return host::read_list(j, read_dub_take); }),
       ArgField("durationSec", c.duration_sec), ArgField("width", c.width), ArgField("height", c.height),
       ArgField("fps", c.fps), ArgField("quality", c.quality, Presence::Optional),
       ArgField("codec", c.codec, Presence::Optional),
       ArgField("videoBitrateKbps", c.video_bitrate_kbps, read_optional_u32, Presence::Optional),
       ArgField("audioBitrateKbps", c.audio_bitrate_kbps, read_optional_u32, Presence::Optional),
       ArgField("audioScope", c.audio_scope, Presence::Optional),
       ArgField("startSec", c.start_sec, read_optional_f64, Presence::Optional),
       ArgField("loudnorm", c.loudnorm, Presence::Optional)});
  return c;
}

std::string effective_codec(const DubVideoExportConfig& c) {
  // The test is on the presence of a start, not its value: "copy" with a start of 0 also becomes
  // "h264".
  return c.codec == "copy" && c.start_sec ? std::string("h264") : c.codec;
}

bool copy_mode(const DubVideoExportConfig& c) { return c.codec == "copy" && !c.start_sec; }

DubVideoArgs build_dub_video_args(const DubVideoExportConfig& c, std::vector<std::string> encoder,
                                  std::vector<std::string> hwaccel, const std::string& preview_folder, double preroll,
                                  MixRoad road) {
  const bool copy = copy_mode(c);
  const DubVideoTimes t = dub_video_times(c.start_sec, c.duration_sec, copy, preroll);
  DubVideoArgs out;
  std::vector<std::string>& a = out.args;
  a.push_back("-y");
  // Hardware decoding and the seek are input options, so they must come before the source's "-i";
  // placed later they would apply to another file.
  append(a, hwaccel);
  append(a, export_output::source_seek_args(t.seek));
  append_input(a, c.source_path);
  out.other_inputs = 1;

  const bool sound = c.audio_scope != "none";
  std::string graph;
  if (sound) {
    const uint64_t base_frames = frames_of_seconds(c.duration_sec);
    if (c.audio_scope == "voices") {
      // The silent base takes input 1, hence the label [1:a] and takes numbered from 2.
      append(a, silent_base_args(c.duration_sec));
      ++out.other_inputs;
      out.mix = plan_take_mix("[1:a]", 2, c.takes, c.loudnorm, road, base_frames);
    } else {
      std::string label = "[0:a:0]";
      unsigned first = 1;
      // The source is opened with a seek, so its range is in seeked time, but the stem is opened
      // from its beginning and needs the absolute range. With start 100, duration 20 and a
      // pre-roll of 30, the source is cut at 30 to 50 and the stem at 100 to 120.
      double from = t.in_start, to = t.in_end;
      if (c.base_stem_path) {
        append_input(a, *c.base_stem_path);
        ++out.other_inputs;
        label = "[1:a]";
        first = 2;
        from = t.start;
        to = t.end;
      }
      graph = base_range_chain(label, from, to);
      out.mix = plan_take_mix("[dbase_range]", first, c.takes, c.loudnorm, road, base_frames);
    }
    append(a, out.mix.input_args);
    graph += out.mix.graph;
  }
  // Copy mode has no video chain, since a copied stream cannot pass through a filter; without
  // sound the graph then stays empty and no "-filter_complex" is added.
  if (!copy) graph += (graph.empty() ? "" : ";") + video_preview_chain(t.in_start, t.in_end);
  out.graph = graph;
  if (!graph.empty()) a.insert(a.end(), {"-filter_complex", graph});
  a.insert(a.end(), {"-map", copy ? "0:v:0" : "[venc]"});
  if (sound) a.insert(a.end(), {"-map", "[aout]"});
  append(a, encoder);
  if (!sound) {
    a.push_back("-an");
  } else {
    uint32_t kbps = c.audio_bitrate_kbps.value_or(256);
    // The bitrate is held between 64 and 320 kbit/s: absent gives 256, 0 gives 64 and 500 gives
    // 320.
    kbps = kbps < 64 ? 64 : (kbps > 320 ? 320 : kbps);
    a.insert(a.end(), {"-c:a", "aac", "-b:a", std::to_string(kbps) + "k"});
  }
  a.insert(a.end(), {"-movflags", "+faststart", c.out_path});
  // FFmpeg applies output options to the next output name, so this second output must follow
  // out_path. It also consumes [vprev], which the graph produces whenever the video is encoded.
  if (!copy) a.insert(a.end(), {"-map", "[vprev]", "-q:v", "6", "-f", "image2", preview_pattern(preview_folder)});
  return out;
}

DubVideoCommand build_dub_video_command(const DubVideoExportConfig& c, std::vector<std::string> encoder,
                                        std::vector<std::string> hwaccel, const std::string& preview_folder,
                                        MixRoad road, const std::optional<std::string>& loudness) {
  DubVideoArgs built = build_dub_video_args(c, std::move(encoder), std::move(hwaccel), preview_folder, kPreRollSec, road);
  // Checked before the graph file is created, so a command with too many inputs leaves nothing
  // behind.
  check_open_file_limit(built.mix.file_inputs, built.other_inputs);
  DubVideoCommand cmd;
  cmd.mix = std::move(built.mix);
  cmd.args = std::move(built.args);
  if (!built.graph.empty()) {
    // The edit is made on a copy because the search below still needs the text exactly as it
    // stands in the arguments.
    std::string graph = built.graph;
    if (c.loudnorm && loudness) {
      const size_t at = graph.rfind(kLoudnormPiece);
      if (at != std::string::npos) graph.replace(at, std::string(kLoudnormPiece).size(), *loudness);
    }
    cmd.script = std::make_unique<FilterScript>(graph);
    // The graph travels in its file: "-filter_complex {text}" becomes "-/filter_complex {file}".
    for (size_t i = 0; i + 1 < cmd.args.size(); ++i)
      if (cmd.args[i] == "-filter_complex" && cmd.args[i + 1] == built.graph) {
        // Both the flag and its text had to match, so a path that happens to read
        // "-filter_complex" is not mistaken for the option.
        cmd.args[i] = "-/filter_complex";
        cmd.args[i + 1] = cmd.script->path();
        break;
      }
  }
  return cmd;
}

}  // namespace vm::dub_export
