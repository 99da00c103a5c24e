// What the player and project command bodies share: the slot lock with its poisoned answer and
// the check that the engine runs.
#pragma once
#include <optional>
#include <string>

#include "audio_bridge/state.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::native_audio_playback {

inline audio::AudioError decode_failed(std::string message) {
  return audio::AudioError{audio::AudioErrorCode::DecodeFailed, std::move(message)};
}

// An FFmpeg tool's path (`path_of` reads it from the FFmpeg state), or the command's answer
// when no FFmpeg is known yet.
template <class PathOf>
std::string tool_path(PathOf&& path_of) {
  try {
    return path_of();
  } catch (const std::exception& e) {
    throw host::CommandError(audio::to_json(decode_failed(e.what())));
  }
}

// The lock, or nothing when an earlier holder failed inside it.
template <class T>
std::optional<typename Guarded<T>::Lock> try_lock(Guarded<T>& g) {
  try {
    return g.lock();
  } catch (const PoisonedError&) {
    return std::nullopt;
  }
}

// The state, once the engine is known to run (its start error is the command's answer).
inline std::shared_ptr<native_audio::NativeAudioState> running_state(host::Invocation& inv) {
  auto state = inv.state<native_audio::NativeAudioState>("state");
  auto engine = state->engine();
  if (!engine) throw host::CommandError(audio::to_json(engine.error()));
  return state;
}

inline bool holds(const std::optional<Probe>& slot, const std::string& id) { return slot && slot->id == id; }

}  // namespace vm::native_audio_playback
