// The audio bridge's registrations. Its project, player and output commands come after the media
// server in the table; the cloud relay's credential after media's analyses.
//
// Files: project, player and output commands, the probe cache, the relay and its credential.
#pragma once
#include "velmaris/host/commands.hpp"
#include "velmaris/host/states.hpp"

namespace vm {

// project_commands, player_commands, output_commands, cloud_registration.
void register_audio_bridge_commands(host::CommandTable& table);
// relay_auth: audio_cloud_set_auth.
void register_audio_bridge_relay_commands(host::CommandTable& table);
void manage_audio_bridge_state(host::StateRegistry& states);

}  // namespace vm
