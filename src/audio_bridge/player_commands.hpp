// The commands that drive the open player by id: command, snapshot, close, and release of the
// player an earlier page of the same web view left open.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm::native_audio_playback {

inline constexpr const char* kPlayerClosed = "Ce lecteur a été fermé.";

void register_player_commands(host::CommandTable& table);

}  // namespace vm::native_audio_playback
