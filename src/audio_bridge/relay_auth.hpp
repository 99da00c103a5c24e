// The media relay's bearer token: the credential the relay adds to its requests to the cloud
// service. It lives in memory only (never on disk, in a log line or an error text); the
// interface hands it over after each vault read or write of the token and hands null before
// the token is removed. Null also revokes every live relay lease.
#pragma once
#include "audio_bridge/relay.hpp"

namespace vm::host {
class CommandTable;
class StateRegistry;
}  // namespace vm::host

namespace vm::native_audio {

using MediaRelay = native_audio_relay::MediaRelay;

}  // namespace vm::native_audio

namespace vm {
void register_native_audio_commands(host::CommandTable& table);
// The relay (on the deployment's cloud origin), its media server route and shot detection's
// relay port.
void manage_native_audio_state(host::StateRegistry& states);
}  // namespace vm
