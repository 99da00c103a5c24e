// The audio bridge's registrations: its managed state and its commands, in the table's order.
#include "audio_bridge/commands.hpp"

#include "audio_bridge/output_commands.hpp"
#include "audio_bridge/cloud_registration.hpp"
#include "audio_bridge/player_commands.hpp"
#include "audio_bridge/project_commands.hpp"
#include "audio_bridge/relay_auth.hpp"

namespace vm {

void register_audio_bridge_commands(host::CommandTable& table) {
  native_audio::register_output_commands(table);
  native_audio_playback::register_player_commands(table);
  native_audio_playback::register_project_commands(table);
  native_audio_playback::register_cloud_commands(table);
}

void register_audio_bridge_relay_commands(host::CommandTable& table) { register_native_audio_commands(table); }

// Output and player commands both fetch this one object on each call and reach the same player
// slot through it. That is how marking a take as recording finds the player that
// audio_playback_open put there, so a second object would split them.
void manage_audio_bridge_state(host::StateRegistry& states) {
  states.manage(std::make_shared<native_audio::NativeAudioState>());
}

}  // namespace vm
