/*
 * Holds one optional token and a generation counter behind a single mutex, and registers the
 * command that replaces the token. Clearing the token moves the counter on, which ends the leases
 * granted under earlier numbers, while swapping one token for another leaves them live. The
 * command and other users must reach the same managed object, so the state has to be managed
 * before the command runs.
 */
#include "native_audio/relay_auth.hpp"

#include <memory>

#include "velmaris/host/commands.hpp"
#include "velmaris/host/states.hpp"

namespace vm::native_audio {

void MediaRelay::set_token(std::optional<std::string> token) {
  std::lock_guard<std::mutex> l(mutex_);
  // An empty text carries no credential: it counts as null.
  if (token && token->empty()) token.reset();
  // Counts on each clear, even when no token was held, and under the same lock as the token
  // change, so no reader sees one without the other.
  if (!token) ++generation_;
  token_ = std::move(token);
}

std::optional<std::string> MediaRelay::token() const {
  std::lock_guard<std::mutex> l(mutex_);
  return token_;
}

bool MediaRelay::has_token() const {
  std::lock_guard<std::mutex> l(mutex_);
  return token_.has_value();
}

uint64_t MediaRelay::generation() const {
  std::lock_guard<std::mutex> l(mutex_);
  return generation_;
}

bool MediaRelay::lease_is_live(uint64_t granted_generation) const {
  std::lock_guard<std::mutex> l(mutex_);
  return granted_generation == generation_;
}

}  // namespace vm::native_audio

namespace vm {

void register_native_audio_commands(host::CommandTable& table) {
  table.add_sync("audio_cloud_set_auth", [](host::Invocation& inv) -> Json {
    auto relay = inv.state<native_audio::MediaRelay>("relay");
    relay->set_token(inv.opt_str("token"));
    return nullptr;
  });
}

void manage_native_audio_state(host::StateRegistry& states) {
  states.manage(std::make_shared<native_audio::MediaRelay>());
}

}  // namespace vm
