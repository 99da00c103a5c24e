// The operations that empty the player slot, and the watch on the interface's polling. Each
// runs with the slot's lock held by its caller.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "audio_bridge/probe.hpp"
#include "velmaris/audio/result.hpp"
#include "velmaris/base/json.hpp"

namespace vm::native_audio_playback {

inline constexpr const char* kPlayerAlreadyOpen = "Un lecteur audio est déjà ouvert.";
inline constexpr auto kAbandonedAfter = std::chrono::seconds(10);
inline constexpr auto kPollWarnAfter = std::chrono::seconds(3);

// Before an open: empties a failed or abandoned player's slot, else refuses with deviceBusy.
audio::Status vacate(std::optional<Probe>& slot);
// A page starting over: closes the player the same web view left open; true when one was.
bool release(std::optional<Probe>& slot, std::string_view owner);
// Stops a player taken out of the slot and reports what its journal has not yet reported.
void close(Probe probe);
// Before a snapshot: logs a gap of more than 3 s since the previous poll.
void watch_poll(const Probe& probe);

// The answer of both open commands.
struct Opened {
  std::string id;
  std::string path;
  audio::SessionSnapshot snapshot;
};
Json to_json(const Opened& o);

}  // namespace vm::native_audio_playback
