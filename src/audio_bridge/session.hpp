// What the bridge asks of a playback session. The engine's LocalPlayback is the one used by the
// commands; tests put a double in its place to drive poll gaps, failures and rebuilds.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmaris/audio/session.hpp"

namespace vm::native_audio_playback {

// Separates the bridge from the engine's playback: callers hold the abstract session, and
// EngineSession passes each call and its answer straight through to a shared LocalPlayback. The
// adapter keeps no state besides that pointer, so failure, poll gaps and rebuilds are the
// playback's own. Anything that closes a player calls shutdown first and only then reads failed
// and snapshot, to report the final state.
class PlayerSession {
 public:
  virtual ~PlayerSession() = default;
  virtual audio::Result<uint64_t> command(const audio::SessionCommand& c) = 0;
  virtual audio::Result<uint64_t> set_mix(audio::LocalMedia media) = 0;
  virtual audio::Result<uint64_t> set_envelope(std::string source_id, audio::TimedEnvelope points) = 0;
  virtual bool failed() const = 0;
  virtual void abort(audio::AudioError reason) = 0;
  virtual void shutdown() = 0;
  virtual void completion_sound() = 0;
  virtual void suppress_completion_for_recording(bool active) = 0;
  // The first duration is the monotonic gap, the second the wall-clock one. Both have the same
  // type, so swapping them would compile, yet abandonment is judged on the first alone.
  virtual std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> poll_gap() const = 0;
  virtual std::pair<uint64_t, std::vector<audio::Rebuild>> rebuilds(uint64_t cursor) const = 0;
  // Not const, unlike the other queries, so it cannot be called through a const session.
  virtual audio::SessionSnapshot snapshot() = 0;
};

class EngineSession final : public PlayerSession {
 public:
  // Shares ownership, so the playback lives at least as long as this adapter. The pointer must not
  // be null: each forwarder dereferences it unchecked.
  explicit EngineSession(std::shared_ptr<audio::LocalPlayback> p) : p_(std::move(p)) {}
  audio::Result<uint64_t> command(const audio::SessionCommand& c) override { return p_->command(c); }
  audio::Result<uint64_t> set_mix(audio::LocalMedia media) override { return p_->set_mix(std::move(media)); }
  audio::Result<uint64_t> set_envelope(std::string id, audio::TimedEnvelope points) override {
    return p_->set_envelope(std::move(id), std::move(points));
  }
  bool failed() const override { return p_->failed(); }
  void abort(audio::AudioError reason) override { p_->abort(std::move(reason)); }
  void shutdown() override { p_->shutdown(); }
  void completion_sound() override { p_->completion_sound(); }
  void suppress_completion_for_recording(bool active) override { p_->suppress_completion_for_recording(active); }
  std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> poll_gap() const override { return p_->poll_gap(); }
  std::pair<uint64_t, std::vector<audio::Rebuild>> rebuilds(uint64_t cursor) const override {
    return p_->rebuilds(cursor);
  }
  audio::SessionSnapshot snapshot() override { return p_->snapshot(); }

 private:
  std::shared_ptr<audio::LocalPlayback> p_;
};

}  // namespace vm::native_audio_playback
