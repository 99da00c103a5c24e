/*
 * Starts the audio engine on first demand and answers later calls from the stored result, success
 * or failure.
 */
#include "audio_bridge/state.hpp"

#include <string>

namespace vm::native_audio {

NativeAudioState::NativeAudioState(Starter start) : start_(std::move(start)) {}

audio::Result<audio::AudioEngine> NativeAudioState::engine() {
  // An exception leaving call_once would let the next caller run the start again, so the lambda
  // catches everything and stores a failure instead.
  std::call_once(once_, [this] {
    try {
      engine_cell_.emplace(start_());
    } catch (const std::exception& e) {  // a throwing start is stored like a refused one
      engine_cell_.emplace(audio::AudioError{audio::AudioErrorCode::BackendFailed, e.what()});
    } catch (...) {
      engine_cell_.emplace(audio::AudioError{audio::AudioErrorCode::BackendFailed, "unknown error"});
    }
  });
  return *engine_cell_;
}

}  // namespace vm::native_audio
