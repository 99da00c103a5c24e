// The media server's set-up step and its one command, get_media_server_url.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm::media_server {

// Binds the loopback listener, makes the secret, manages MediaServer and starts serving, with
// the relay route attached when MediaRelayRoute is managed. Throws std::runtime_error
// "failed to bind media server port: {}".
void start_media_server(host::AppContext& app);

}  // namespace vm::media_server

namespace vm {
void register_media_server_commands(host::CommandTable& table);
}  // namespace vm
