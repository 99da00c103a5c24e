// The output commands: list, inspect, reserve, configure, test and close the audio output,
// report the engine's state, play the completion sound and mark a take as recording.
#pragma once
#include <functional>

#include "audio_bridge/state.hpp"
#include "velmaris/audio/output.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::native_audio {

// The bodies of the two commands that look into the player slot; `now` reads the monotonic clock.
audio::Status completion_sound_body(PlayerSlot& slot, const audio::AudioEngine& engine,
                                    const audio::OutputSelection& selection, audio::Instant requested_at,
                                    const std::function<audio::Instant()>& now);
audio::Status set_recording_body(PlayerSlot& slot, const audio::AudioEngine& engine, bool active);

void register_output_commands(host::CommandTable& table);

}  // namespace vm::native_audio
