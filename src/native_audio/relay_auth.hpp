// The media relay's bearer token: the credential the relay adds to its requests to the cloud
// service. It lives in memory only (never on disk, in a log line or an error text); the
// interface hands it over after each vault read or write of the token and hands null before
// the token is removed. Null also revokes every live relay lease: a lease is valid only while
// the token generation it was granted under is current.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vm::host {
class CommandTable;
class StateRegistry;
}  // namespace vm::host

namespace vm::native_audio {

class MediaRelay {
 public:
  // Replaces the token; null (nullopt) also revokes every live lease.
  void set_token(std::optional<std::string> token);
  std::optional<std::string> token() const;
  bool has_token() const;

  // Leases name the token generation they were granted under.
  uint64_t generation() const;
  bool lease_is_live(uint64_t granted_generation) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  uint64_t generation_ = 0;
};

}  // namespace vm::native_audio

namespace vm {
void register_native_audio_commands(host::CommandTable& table);
void manage_native_audio_state(host::StateRegistry& states);
}  // namespace vm
