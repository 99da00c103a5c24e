// The decode-ahead window: for every source of the current mix plan, the decoded audio from the
// playhead to 16,384 frames plus two seconds ahead, following an armed loop back to its start.
// One worker per plan source owns at most one FFmpeg decoder and a sorted list of blocks. The
// session thread asks it, 1 ms at a time, for a prepared render covering a playhead; memory is
// bounded before any decoder starts and whenever a loop is armed.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmaris/audio/decode.hpp"
#include "velmaris/audio/mix.hpp"
#include "velmaris/audio/resource_pool.hpp"

namespace vm::audio {

inline constexpr uint64_t kWindowCacheBudget = 20'132'659;  // 15 % of 128 MiB
inline constexpr uint64_t kSimultaneousBytes = 33'554'432;
inline constexpr const char* kTooManyForMemory = "Trop de sources pour la mémoire de préparation audio.";
inline constexpr const char* kTooManySimultaneous = "Trop de sources audio simultanées.";
// How long the other sources wait for the one that starts alone after a seek (see poll).
inline constexpr std::chrono::milliseconds kHeadStart{400};

struct LocalSource {
  MediaInput input;
  double media_start = 0;
  uint32_t source = 0;
  uint32_t stream = 0;
  uint32_t media_rate = 48000;
  bool preserve_pitch = true;
  StreamFormat format;

  static bool same_media(const LocalSource& a, const LocalSource& b);
};

using LoopFrames = std::optional<std::pair<uint64_t, uint64_t>>;

struct WindowSpans {
  uint64_t from = 0, direct_end = 0;
  bool wraps = false;
  uint64_t wrap_start = 0, wrap_end = 0;
};

class WindowDecoder {
 public:
  static Result<WindowDecoder> create(MixPlan plan, std::vector<LocalSource> sources, uint64_t capacity,
                                      double speed);
  WindowDecoder(WindowDecoder&&) noexcept = default;
  WindowDecoder& operator=(WindowDecoder&&) noexcept = default;
  ~WindowDecoder();

  void adopt(WindowDecoder previous);
  bool set_loop(LoopFrames loop);
  // Whether set_loop would arm this loop (its head and tail fit the memory bounds).
  bool loop_fits(uint64_t start, uint64_t end) const;
  Status set_envelope(size_t index, Envelope envelope);
  bool needs_refresh(uint64_t p) const;
  uint64_t restage_frame(uint64_t p) const;
  WindowSpans spans(uint64_t p) const;
  // A prepared render, nothing yet (empty optional) or an error; bounded by `budget`. While
  // nothing of the window can sound, one source's decoder starts alone and the others wait for
  // it to be ready, or kHeadStart at most (FFmpeg children starting together slow each other). With
  // `late_below` above zero, a render may leave out the sources not ready yet (played silent
  // until a later render brings them in), provided at least one is ready and fewer than
  // `late_below` are left out; `late()` then names them.
  Result<std::optional<PreparedRender>> poll(uint64_t from, uint64_t ahead, std::chrono::nanoseconds budget,
                                             const std::atomic<bool>& cancel, const std::string& ffmpeg,
                                             size_t late_below = 0);
  // The plan source identifiers the last prepared render left out.
  const std::vector<uint32_t>& late() const { return late_; }

  uint64_t cache_budget() const { return cache_budget_; }
  bool staged_complete() const { return staged_complete_; }
  uint64_t staged_start() const { return staged_start_; }
  uint64_t staged_end() const { return staged_end_; }
  const MixPlan& plan() const { return plan_; }
  LoopFrames loop() const { return loop_; }
  double speed() const { return speed_; }
  // Decoders running now (for tests and the soak tool).
  size_t running_decoders() const;
  // Reaps the decoders stopped earlier whose child has ended by now; never waits for one.
  // poll() does it too; the session also calls it while it has nothing to poll.
  void reap_stopped();
  // Stopped decoders not reaped yet (for tests).
  size_t stopped_decoders() const { return stopped_.size(); }

 private:
  struct Range {
    uint64_t low = 0, required = 0, high = 0;
  };
  struct Want {
    std::optional<Range> direct, wrap;
    bool any() const { return direct || wrap; }
  };
  struct Worker {
    std::optional<uint64_t> ended_at;
    std::unique_ptr<Decoder> decoder;
    std::vector<PcmBlock> blocks;
    LocalSource local;
    size_t plan_index = 0;
    uint64_t decoded_to = 0;
  };

  WindowDecoder() = default;
  Want want_of(const Worker& w, const WindowSpans& sp, uint64_t from, uint64_t ahead) const;
  static uint64_t coverage(const Worker& w, uint64_t x);
  static bool ready(const Worker& w, const Want& want);
  static std::optional<uint64_t> target(const Worker& w, const Want& want);
  static bool keep(PcmBlock& block, const Want& want);
  static void insert(std::vector<PcmBlock>& blocks, PcmBlock block);
  bool needs_start(size_t index, uint64_t target) const;
  std::optional<size_t> head_start(const std::vector<size_t>& active, const std::vector<Want>& wants,
                                   std::chrono::steady_clock::time_point now);
  void stop(std::unique_ptr<Decoder> decoder);
  Status start(size_t index, uint64_t target, const std::atomic<bool>& cancel, const std::string& ffmpeg);
  Result<PreparedRender> build(const std::vector<size_t>& active, const std::vector<uint8_t>& late,
                               const WindowSpans& sp, uint64_t from, uint64_t ahead);

  LoopFrames loop_;
  bool staged_wrap_ = false;
  uint64_t staged_wrap_start_ = 0, staged_wrap_end_ = 0;
  MixPlan plan_;
  std::vector<Worker> workers_;
  double speed_ = 1;
  uint64_t capacity_ = 0;
  uint64_t span_ = 0;
  uint64_t cache_budget_ = kWindowCacheBudget;
  uint64_t staged_start_ = 0, staged_end_ = 0;
  bool staged_complete_ = false;
  std::vector<uint32_t> late_;
  // Decoders replaced or left idle: killed at once, reaped once their child has ended, so that a
  // seek restarting every decoder never waits for the old children to end one after another.
  std::vector<std::unique_ptr<Decoder>> stopped_;
  // The source that starts alone while nothing sounds yet, until when, and whether the others
  // start freely again (for the rest of this window).
  std::optional<size_t> head_;
  std::chrono::steady_clock::time_point head_until_{};
  bool head_released_ = false;
};

}  // namespace vm::audio
