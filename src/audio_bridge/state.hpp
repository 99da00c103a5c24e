// The audio bridge's managed state: the single player slot, the application-wide probe cache
// and the engine, started once by the first command that needs it.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio_bridge/probe.hpp"
#include "velmaris/audio/alsa.hpp"
#include "velmaris/audio/media.hpp"
#include "velmaris/audio/result.hpp"
#include "velmaris/audio/worker.hpp"
#include "velmaris/base/guarded.hpp"

namespace vm::native_audio {

// Answered, with backendFailed or decodeFailed by command family, when the slot is poisoned.
inline constexpr const char* kPlayerUnavailable = "Lecteur indisponible.";

using PlayerSlot = Guarded<std::optional<native_audio_playback::Probe>>;

class NativeAudioState {
 public:
  using Starter = std::function<audio::Result<audio::AudioEngine>()>;

  // `start` is run at most once, by the first caller of `engine` (tests pass fake engines).
  explicit NativeAudioState(Starter start = [] { return audio::AudioEngine::start(); });
  NativeAudioState(const NativeAudioState&) = delete;
  NativeAudioState& operator=(const NativeAudioState&) = delete;

  // A clone of the engine handle, or a copy of the stored start failure. Concurrent first
  // callers wait for the one start; a failed start is never retried.
  audio::Result<audio::AudioEngine> engine();

  const std::shared_ptr<PlayerSlot> player_slot = std::make_shared<PlayerSlot>();
  const std::shared_ptr<audio::MediaInfoCache> media_cache = std::make_shared<audio::MediaInfoCache>();
  // The output side of the sessions players open: ALSA; tests put a fake driver here.
  std::function<audio::SessionDriver()> session_driver = [] {
    return audio::SessionDriver::of(std::make_shared<audio::PlatformDriver>());
  };

 private:
  Starter start_;
  std::once_flag once_;
  std::optional<audio::Result<audio::AudioEngine>> engine_cell_;
};

}  // namespace vm::native_audio
