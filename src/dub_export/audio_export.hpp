// The dub audio export: the takes over a base track (a stem or the source's sound, scope "mix")
// or over silence, rendered by one FFmpeg run into a WAV or MP3 staged in the temporary folder,
// then published over the destination.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dub_export/dub_run.hpp"
#include "dub_export/mix_graph.hpp"
#include "dub_export/mix_inputs.hpp"

namespace vm::dub_export {

// One ready command line: the mix's inputs and graph file, the arguments (output last).
struct DubAudioCommand {
  TakeMix mix;
  std::unique_ptr<FilterScript> script;
  std::vector<std::string> args;
};

// Throws DubExportError: "mix complet demandé sans base (stem ou source)", the open-file limit's
// refusal, the graph file's failure.
DubAudioCommand build_dub_audio_command(const DubAudioExportConfig& c, const std::string& output, MixRoad road);

// The whole export after the command's entry (the ticket held): takes check, staging, the run
// by the pre-mix road, publication. Throws DubExportError with the command's answer.
void export_dub_audio(host::EventBus& events, DubExportState& state, const std::string& ffmpeg,
                      const DubAudioExportConfig& c);

}  // namespace vm::dub_export
