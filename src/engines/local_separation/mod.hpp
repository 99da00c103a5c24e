// The local separation engines as the interface reaches them: command registration and managed
// state (the run slot `LocalSepChild`, the flags `LocalSepCancel` and `LocalSepPause`).
#pragma once
#include <functional>

#include "engines/downloads/http_get.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {

void register_local_separation_commands(host::CommandTable& table);
// The same with the download server of each call from `server` (tests).
void register_local_separation_commands(host::CommandTable& table, std::function<downloads::ServerConfig()> server);
void manage_local_separation_state(host::StateRegistry& states);

}  // namespace vm
