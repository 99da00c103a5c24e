// The engine handle: every device request from outside the real-time path is queued to one
// thread, "native-audio-control", which runs it on the output controller and sends the answer
// back. When idle for 250 ms the thread runs the controller's housekeeping.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "velmaris/audio/controller.hpp"
#include "velmaris/audio/output.hpp"
#include "velmaris/audio/result.hpp"
#include "velmaris/audio/types.hpp"

namespace vm::audio {

inline constexpr size_t kControlQueueCapacity = 32;
inline constexpr auto kControlIdle = std::chrono::milliseconds(250);
inline constexpr const char* kControlThreadName = "native-audio-control";

inline constexpr const char* kInvalidGeneration = "Identifiant de demande audio invalide.";
inline constexpr const char* kEngineBusy = "Le moteur audio traite déjà plusieurs demandes. Réessayez.";
inline constexpr const char* kEngineInterrupted = "Le moteur audio a été interrompu. Relancez l’application.";
inline constexpr const char* kEngineStopped = "Le moteur audio est arrêté.";

class RequestQueue;

// A cloneable handle; every clone feeds the same queue and shares the generation counter and
// the recording flag. The worker ends when the last handle is dropped.
class AudioEngine {
 public:
  using ControllerFactory = std::function<std::unique_ptr<ControllerApi>(std::shared_ptr<std::atomic<uint64_t>>)>;

  // The engine over the ALSA driver.
  static Result<AudioEngine> start();
  // The engine over another controller (tests use fake drivers and clocks).
  static Result<AudioEngine> start_with(ControllerFactory factory);

  // Admits a generation for an output change; nothing is queued.
  Status reserve(uint64_t generation) const;

  Result<std::vector<OutputDevice>> enumerate(AudioHost host) const;
  Result<OutputCapabilities> capabilities(const OutputSelection& selection) const;
  Result<AudioState> configure(const OutputSelection& selection, uint64_t generation) const;
  Result<AudioState> snapshot() const;
  Status test_output() const;
  Status completion_sound(const OutputSelection& selection, Instant requested_at) const;
  Status close(uint64_t generation) const;
  Status set_recording(bool active) const;
  Status set_playback_active(bool active) const;
  Status set_project_playback_active(bool active) const;

  uint64_t generation() const { return generation_->load(); }
  bool recording() const { return recording_->load(); }
  // Requests waiting in the queue (diagnostics; the count may change at once).
  size_t pending_requests() const;

 private:
  struct Sender;
  AudioEngine(std::shared_ptr<Sender> sender, std::shared_ptr<std::atomic<uint64_t>> generation);

  std::shared_ptr<Sender> sender_;
  std::shared_ptr<std::atomic<uint64_t>> generation_;
  std::shared_ptr<std::atomic<bool>> recording_;
};

}  // namespace vm::audio
