#include "velmaris/audio/playback_buffer.hpp"

namespace vm::audio {

PlaybackBuffer::PlaybackBuffer(std::unique_ptr<PlaybackCallback> render)
    : render_(std::move(render)),
      completion_(render_->output_rate()),
      scratch_(render_->capacity(), StereoFrame{}) {}

PlaybackBuffer::~PlaybackBuffer() {
  // The render side goes first: it may still reference session state that the scratch outlives.
  render_.reset();
}

ReturningPlayback::~ReturningPlayback() {
  if (!buffer_) return;
  PlaybackBuffer* raw = buffer_.release();
  if (!ring_ || !ring_->push(raw)) delete raw;
}

void drain_returned(ReturnRing& ring) noexcept {
  PlaybackBuffer* raw = nullptr;
  while (ring.pop(raw)) delete raw;
}

}  // namespace vm::audio
