// The one open native player as the player slot holds it, and its journal: the record of which
// of the session's events have already been written to the log, so each is written once.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "audio_bridge/project.hpp"
#include "audio_bridge/session.hpp"
#include "velmaris/audio/types.hpp"

namespace vm::native_audio_playback {

inline constexpr const char* kLogTarget = "velmaris_lib::native_audio_playback";

class Journal {
 public:
  // Writes the rebuilds not reported yet, then the stop line when `stop` is given.
  void follow(std::string_view id, const PlayerSession& session, const std::optional<audio::AudioError>& stop);
  // A refused request: the stop line on a failed session, else only the first non-stale refusal.
  void refused(std::string_view id, const PlayerSession& session, std::string_view request,
               const audio::AudioError& error);
  void stopped(std::string_view id, const audio::AudioError& error);

  uint64_t cursor() const { return cursor_.load(); }

 private:
  std::atomic<uint64_t> cursor_{0};
  std::atomic<bool> stop_logged_{false};
  std::atomic<bool> refusal_logged_{false};
};

struct Probe {
  std::string id;     // UUID v7, lower-case hyphenated
  std::string owner;  // label of the web view that opened it
  std::shared_ptr<PlayerSession> playback;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::optional<SharedProject> project;  // a project player's media; absent for a single file
  // The cloud bundle this player reads and its lease, from its first cloud registration.
  std::optional<std::pair<std::string, native_audio_relay::SharedLease>> relay;
};

// The wire name of an error's code ("deviceBusy").
std::string_view code(const audio::AudioError& error);
// "12.3 s (horloge système : 12.3 s)".
std::string gap(std::chrono::nanoseconds monotonic, std::chrono::nanoseconds wall);
// Logged when a session fails to start; the error goes on unchanged.
void not_opened(const audio::AudioError& error);

}  // namespace vm::native_audio_playback
