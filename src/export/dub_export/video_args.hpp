// The dubbed video: the request the interface sends and the complete FFmpeg command line
// (source, base, takes, the mix graph in its file, the video chain with the preview branch,
// encoder, sound, staging file, and the preview frames' second output).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/dub_export/mix_graph.hpp"
#include "export/dub_export/mix_inputs.hpp"

namespace vm::dub_export {

struct DubVideoExportConfig {
  std::string source_path;
  std::string out_path;
  std::optional<std::string> base_stem_path;
  std::vector<DubTakeInput> takes;
  double duration_sec = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double fps = 0;
  std::string quality = "high";
  std::string codec = "auto";
  std::optional<uint32_t> video_bitrate_kbps;
  std::optional<uint32_t> audio_bitrate_kbps;
  std::string audio_scope = "mix";
  std::optional<double> start_sec;
  bool loudnorm = false;
};

// The "config" record (object or the values in order, the first eight required). Throws JsonError.
DubVideoExportConfig read_dub_video_config(const Json& v);

// "copy" with a start counts as "h264".
std::string effective_codec(const DubVideoExportConfig& c);
// `codec` "copy" and no start: the video stream is copied and no preview is written.
bool copy_mode(const DubVideoExportConfig& c);

inline constexpr double kPreRollSec = 30;

// One ready command line: the take mix (its pre-mix feed), the graph file, the arguments.
struct DubVideoCommand {
  TakeMix mix;
  std::unique_ptr<FilterScript> script;
  std::vector<std::string> args;
};

// The arguments after the executable, the output being `c.out_path` (already the staging file),
// with the graph as one "-filter_complex" argument; build_dub_video_command moves it to its file.
struct DubVideoArgs {
  std::vector<std::string> args;
  TakeMix mix;
  std::string graph;  // "" when there is none (copy mode without sound)
  size_t other_inputs = 0;
};
DubVideoArgs build_dub_video_args(const DubVideoExportConfig& c, std::vector<std::string> encoder,
                                  std::vector<std::string> hwaccel, const std::string& preview_folder, double preroll,
                                  MixRoad road);

// build_dub_video_args with the graph in its private file ("-/filter_complex {file}") and the
// open-file check made; `loudness`, when given, stands for kLoudnormPiece in the graph (the
// second pass of a normalised export). Throws DubExportError.
DubVideoCommand build_dub_video_command(const DubVideoExportConfig& c, std::vector<std::string> encoder,
                                        std::vector<std::string> hwaccel, const std::string& preview_folder,
                                        MixRoad road, const std::optional<std::string>& loudness = std::nullopt);

}  // namespace vm::dub_export
