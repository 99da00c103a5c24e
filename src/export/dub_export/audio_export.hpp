// The dub audio export: the takes over a base track (a stem or the source's sound, scope "mix")
// or over silence, rendered by one FFmpeg run into a WAV or MP3 staged in the temporary folder,
// then published over the destination.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/dub_export/dub_run.hpp"
#include "export/dub_export/mix_graph.hpp"
#include "export/dub_export/mix_inputs.hpp"

namespace vm::dub_export {

// One ready command line: the mix's inputs and graph file, the arguments (output last).
struct DubAudioCommand {
  TakeMix mix;
  std::unique_ptr<FilterScript> script;
  std::vector<std::string> args;
};

// Throws DubExportError: "mix complet demandé sans base (stem ou source)", the open-file limit's
// refusal, the graph file's failure.
// One pass of a loudness-normalised export (loudness.hpp); the default is the graph as built.
struct LoudnessStep {
  std::optional<std::string> piece;  // replaces kLoudnormPiece in the graph
  bool measure = false;              // FFmpeg's null output: no file, codec or metadata
};

// The output is cut at `durationSec` ("-t" after the map); a WAV with Broadcast metadata is
// dated `made`.
DubAudioCommand build_dub_audio_command(const DubAudioExportConfig& c, const std::string& output, MixRoad road,
                                        std::chrono::system_clock::time_point made = std::chrono::system_clock::now(),
                                        const LoudnessStep& loudness = {});

// The first pass of a loudness-normalised export: the mix of `c` measured, its progress reported
// under `phase` as the export's first half; answers the second pass's piece (loudness.hpp).
std::string measure_loudness(host::EventBus& events, DubExportState& state, const std::string& ffmpeg,
                             const DubAudioExportConfig& c, const std::string& phase);

struct DubAudioTools {
  std::string ffmpeg;
  std::string ffprobe;  // the sources' lengths
};

// The whole export after the command's entry (the ticket held): takes check, the settings and
// sources checked (dub_checks.hpp), staging, the run by the pre-mix road, publication. Throws
// DubExportError with the command's answer.
void export_dub_audio(host::EventBus& events, DubExportState& state, const DubAudioTools& tools,
                      const DubAudioExportConfig& c);

}  // namespace vm::dub_export
