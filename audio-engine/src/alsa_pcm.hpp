// Our thin layer over libasound: device hints, capabilities read from hardware parameters, and
// playback streams with their own real-time thread writing one period at a time. PCMs that do
// not keep time (null and file PCMs) are paced against the monotonic clock instead.
#pragma once
#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "velmaris/audio/latency.hpp"
#include "velmaris/audio/output.hpp"

namespace vm::audio::alsa {

enum class SampleFormat : uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

std::string_view format_name(SampleFormat f);
std::optional<SampleFormat> format_from_name(std::string_view name);
size_t format_bytes(SampleFormat f);

template <class T>
using Lib = std::variant<T, LibraryError>;

template <class T>
bool failed(const Lib<T>& r) {
  return r.index() == 1;
}

struct Device {
  std::optional<std::string> id;  // the PCM name; absent when the hint carries none
  std::string name;               // display name
};

struct DefaultConfig {
  uint32_t rate = 0;
  uint16_t channels = 0;
};

// Loads the ALSA configuration (ALSA_CONFIG_PATH is honoured) and routes the library's own
// diagnostics into our log.
std::optional<LibraryError> open_host();
// PCMs the configuration hints at that can play, in hint order.
Lib<std::vector<Device>> list_devices();
// The PCM named "default" when the configuration defines one.
std::optional<Device> default_device();
Lib<DefaultConfig> default_config(const std::string& id);
Lib<std::vector<OutputFormat>> supported_ranges(const std::string& id);

struct StreamConfig {
  uint16_t channels = 2;
  uint32_t rate = 48000;
  std::optional<uint32_t> period_frames;  // none: the layer's own period (about 10 ms)
};

// Receives the stream's periods and errors on its real-time thread.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual void data(void* buffer, size_t samples, StreamInstant callback, StreamInstant playback) noexcept = 0;
  virtual void error(LibraryErrorKind kind) noexcept = 0;
  // The device took nothing for the whole timeout; the stream must be rebuilt.
  virtual void stalled() noexcept { error(LibraryErrorKind::StreamInvalidated); }
};

class Stream {
 public:
  // Opens the PCM and fixes its parameters; nothing plays until start().
  static Lib<std::unique_ptr<Stream>> build(const std::string& id, SampleFormat format, const StreamConfig& config,
                                            std::unique_ptr<StreamHandler> handler, int timeout_ms);
  ~Stream();  // stops the thread, closes the PCM, then releases the handler
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::optional<LibraryError> start();
  uint32_t period_frames() const { return period_; }
  // Whether the stream keeps time itself (a PCM without a clock of its own); may turn true
  // once the stream runs and finds the PCM consumes everything at once.
  bool paced() const { return paced_.load(std::memory_order_acquire); }

 private:
  Stream() = default;
  void run() noexcept;
  void run_paced() noexcept;
  void run_timed() noexcept;
  bool write_period(const void* data) noexcept;  // false: the stream cannot go on
  void resume_after_suspend() noexcept;
  bool sleep_or_stop(uint64_t ns) noexcept;  // true once the stream is being stopped
  uint64_t stall_ns() const;

  struct Pcm;
  std::unique_ptr<Pcm> pcm_;
  std::unique_ptr<StreamHandler> handler_;
  std::vector<uint8_t> period_buf_;
  SampleFormat format_ = SampleFormat::F32;
  uint16_t channels_ = 0;
  uint32_t rate_ = 0;
  uint32_t period_ = 0;
  uint32_t periods_ = 0;
  uint32_t buffer_ = 0;
  int timeout_ms_ = 3000;
  std::atomic<bool> paced_{false};
  int wake_fd_ = -1;
  // The output thread's own: its poll set (stop descriptor first) and the last time the device
  // took data, which the stall rule measures from.
  std::array<pollfd, 16> fds_{};
  int fd_count_ = 0;
  uint64_t last_progress_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vm::audio::alsa
