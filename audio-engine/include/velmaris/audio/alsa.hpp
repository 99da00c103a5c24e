// The ALSA back end: lists output devices, reports what a device can play, and opens output
// streams in the device's own sample format with the engine's data and error callbacks.
#pragma once
#include <memory>
#include <vector>

#include "velmaris/audio/controller.hpp"
#include "velmaris/audio/output.hpp"
#include "velmaris/audio/playback_buffer.hpp"
#include "velmaris/audio/result.hpp"
#include "velmaris/audio/types.hpp"

namespace vm::audio {

inline constexpr const char* kHostUnavailable =
    "Ce système audio n’est pas disponible dans ce build ou sur cette plateforme.";
inline constexpr const char* kNoDefaultOutput = "Aucune sortie par défaut disponible pour ce système audio.";

inline constexpr int kStreamTimeoutMs = 3000;

// Keeps nothing between calls: every call opens the ALSA host afresh.
class PlatformDriver {
 public:
  Result<std::vector<OutputDevice>> enumerate(AudioHost host) const;
  Result<OutputCapabilities> capabilities(const OutputSelection& selection) const;
  // An output without a player session: silence, the test tone and the completion sound.
  Result<std::unique_ptr<ActiveOutput>> open(const OutputSelection& selection) const;
  // An output for a player session; the render side is consumed whatever the answer.
  Result<std::unique_ptr<ActiveOutput>> open_playback(const OutputSelection& selection,
                                                      std::unique_ptr<PlaybackCallback> render) const;
};

// Opens the device a selection names; `render` may be null (no session).
Result<std::unique_ptr<ActiveOutput>> open_selected(const OutputSelection& selection,
                                                    std::unique_ptr<PlaybackCallback> render);

// The engine's output controller, as the control worker runs it.
using Controller = BasicController<PlatformDriver>;

}  // namespace vm::audio
