// One audio stream of one medium decoded by an FFmpeg child into 32-bit float stereo PCM at the
// session's output rate, already stretched to the session's speed and starting exactly at the
// requested media time. Two threads per decoder: "audio-pcm-read" reads the PCM pipe in blocks
// (an eighth, a quarter, a half, then whole seconds), "audio-pcm-stderr" keeps the last 8 KiB of
// the child's error output for the error message.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "velmaris/audio/pcm_cache.hpp"
#include "velmaris/audio/result.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::audio {

using Uuid = std::array<uint8_t, 16>;
// Hyphenated (8-4-4-4-12) hexadecimal, either case.
std::optional<Uuid> parse_uuid(std::string_view text);
// Hyphenated lower case.
std::string uuid_text(const Uuid& id);
// A fresh random UUID of version 4, as text.
std::string new_uuid_v4();

inline constexpr const char* kInvalidRelay = "Relais audio invalide.";
inline constexpr const char* kInvalidDecode = "Configuration de décodage invalide.";
inline constexpr const char* kLocalMediaMissing = "Le média local est introuvable.";

struct RelayInput {
  uint16_t port = 0;
  Uuid session{};
  std::string name;

  static Result<RelayInput> create(uint16_t port, std::string_view session, std::string_view name);
  std::string url() const;
  bool operator==(const RelayInput&) const = default;
};

// A local file (kept as an OS path) or a medium read through the loopback relay.
struct MediaInput {
  std::variant<std::filesystem::path, RelayInput> where;

  static MediaInput local(std::filesystem::path p) { return {std::move(p)}; }
  static MediaInput relay(RelayInput r) { return {std::move(r)}; }
  bool is_local() const { return where.index() == 0; }
  std::string location() const;
  bool same_as(const MediaInput& o) const;
};

// How a stream is stored, as FFprobe names it ("matroska,webm", "aac"; empty when unknown), and
// the time of its first frame in seconds (NaN when unknown). Some containers keep times coarser
// than a sample, and the decoder places a seek by these.
struct StreamFormat {
  std::string container;
  std::string codec;
  double start = std::numeric_limits<double>::quiet_NaN();
  bool operator==(const StreamFormat& o) const {
    return container == o.container && codec == o.codec &&
           (start == o.start || (std::isnan(start) && std::isnan(o.start)));
  }
};

// The plain command of a program (nothing else set); the decoder adds arguments and pipes.
using ProcessCommand = vm::SpawnOptions;
inline ProcessCommand process_command(const std::string& program) {
  ProcessCommand c;
  c.argv.push_back(program);
  return c;
}

struct DecodeRequest {
  uint64_t generation = 1;
  double start = 0;
  double speed = 1;
  double media_start = 0;
  uint32_t source = 0;
  uint32_t stream = 0;
  uint32_t rate = 48000;
  uint32_t media_rate = 48000;
  bool preserve_pitch = true;
  StreamFormat format;
  // Decode from the medium's beginning and drop everything before `start`, for media that
  // cannot seek.
  bool from_beginning = false;

  Status validate() const;
  Result<std::vector<std::string>> input_args(const MediaInput& input) const;
};

// Frames of a byte run of f32le stereo; refuses a partial frame. Non-finite samples become
// silence, counted into `replaced` when given.
Result<std::vector<StereoFrame>> parse_pcm(std::string_view bytes, uint64_t* replaced = nullptr);

struct DecodeStep {
  enum class Kind : uint8_t { Block, Pending, Finished };
  Kind kind = Kind::Pending;
  PcmBlock block;
};

class Decoder {
 public:
  static Result<std::unique_ptr<Decoder>> spawn_input(ProcessCommand command, const MediaInput& input,
                                                      const DecodeRequest& request);
  static Result<std::unique_ptr<Decoder>> spawn_prepared(ProcessCommand command, const DecodeRequest& request);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Never waits longer than `timeout` (plus joining the threads once the child has exited).
  Result<DecodeStep> poll_block(const std::atomic<bool>& cancel, std::chrono::nanoseconds timeout);
  // Kills the child and joins both threads; idempotent.
  void shutdown();
  // Kills the child and tells both threads to end, without waiting for either: the child dies
  // while the caller goes on, and shutdown() (or the destructor) reaps it afterwards.
  void stop() noexcept;
  // Whether the child (and the one decoding from the beginning, if any) has ended, so that
  // shutdown() no longer waits for it; the child is not reaped.
  bool exited() const;

  const DecodeRequest& request() const { return request_; }
  uint64_t next_frame() const;
  pid_t pid() const;

  struct Channel;

 private:
  // What a decode that seeks needs to start again from the medium's beginning.
  struct Retry {
    ProcessCommand program;
    MediaInput input;
  };

  Decoder() = default;
  static Result<std::unique_ptr<Decoder>> spawn_prepared(ProcessCommand command, const DecodeRequest& request,
                                                         std::string location);
  Result<DecodeStep> poll_own(const std::atomic<bool>& cancel, std::chrono::nanoseconds timeout);
  std::string unreadable(const std::string& why) const;
  void join_threads();

  std::shared_ptr<Channel> channel_;
  DecodeRequest request_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread reader_;
  std::thread keeper_;
  std::shared_ptr<std::string> kept_;  // written by the keeper before it ends
  uint64_t next_frame_ = 0;
  uint64_t first_frame_ = 0;
  std::string location_;  // the medium, for messages
  std::optional<Retry> retry_;
  std::unique_ptr<Decoder> fallback_;  // the decode from the beginning, once the seek gave nothing
  ChildProcess child_;
  bool ended_ = false;
  bool finished_ = false;
};

// round(rate × seconds ÷ speed), saturated to the u64 range (negative or NaN gives 0).
uint64_t frames_at(double seconds, uint32_t rate, double speed);
uint64_t saturate_u64(double v);

}  // namespace vm::audio
