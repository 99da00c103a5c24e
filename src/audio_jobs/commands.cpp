// The audio jobs' registrations, module by module, in the table's order.
#include "audio_jobs/commands.hpp"

#include "audio_jobs/audio_separation/cloud_commands.hpp"
#include "audio_jobs/transcription/commands.hpp"

namespace vm {

void register_audio_separation_commands(host::CommandTable&);  // audio_separation/commands.cpp

void register_audio_jobs_commands(host::CommandTable& table) {
  register_audio_separation_commands(table);
  audio_separation::register_cloud_separation_commands(table);
  transcription::register_transcription_commands(table);
}

}  // namespace vm
