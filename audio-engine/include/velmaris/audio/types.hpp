// The engine's shared vocabulary: its error record, hosts, the output selection the interface
// sends, device entries, formats, the opened output, and the JSON of the state and latency
// report. The JSON texts are a wire contract: the interface compares some of them as strings,
// so every writer emits compact text with the keys in declaration order and every key present.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::audio {

// The highest plan or output generation: 2^53 - 1, the largest integer the interface holds exactly.
inline constexpr uint64_t kMaxGeneration = 9'007'199'254'740'991;

enum class AudioErrorCode : uint8_t {
  HostUnavailable = 0,
  UnsupportedPlatform = 1,
  UnsupportedConfig = 2,
  DeviceMissing = 3,
  DeviceAmbiguous = 4,
  DeviceBusy = 5,
  RecordingActive = 6,
  DecodeFailed = 7,
  MediaUnauthorized = 8,
  StaleGeneration = 9,
  BackendFailed = 10,
};

// "hostUnavailable", "unsupportedPlatform", ...: the JSON form, also used in log lines.
std::string_view code_text(AudioErrorCode code);

struct AudioError {
  AudioErrorCode code = AudioErrorCode::BackendFailed;
  std::string message;  // a French sentence for the user, shown unchanged

  bool operator==(const AudioError&) const = default;
};

enum class AudioHost : uint8_t { Wasapi = 0, Asio = 1, CoreAudio = 2, Alsa = 3 };

std::string_view host_text(AudioHost host);

struct BufferRequest {
  enum class Kind : uint8_t { Default, Fixed };
  Kind kind = Kind::Default;
  uint32_t frames = 0;  // meaningful for Fixed only

  static BufferRequest default_size() { return {}; }
  static BufferRequest fixed(uint32_t frames) { return {Kind::Fixed, frames}; }
  bool is_fixed() const { return kind == Kind::Fixed; }
  bool operator==(const BufferRequest& o) const {
    return kind == o.kind && (kind == Kind::Default || frames == o.frames);
  }
};

struct OutputSelection {
  AudioHost host = AudioHost::Alsa;
  std::optional<std::string> device_key;  // null: the host's default output
  std::array<uint16_t, 2> channels{0, 1};  // device channels carrying left, right
  std::optional<uint32_t> sample_rate;     // null: the device's default rate
  BufferRequest buffer;

  bool operator==(const OutputSelection&) const = default;
};

struct OutputDevice {
  std::string key;
  std::string name;
  AudioHost host = AudioHost::Alsa;
  bool is_default = false;
  bool ambiguous = false;

  bool operator==(const OutputDevice&) const = default;
};

struct OutputFormat {
  uint16_t channels = 0;
  uint32_t min_rate = 0;
  uint32_t max_rate = 0;
  std::optional<uint32_t> min_buffer;
  std::optional<uint32_t> max_buffer;
  std::string sample_format;  // "i8", "i16", "i24", "i32", "i64", "u8", ..., "f32", "f64", "dsdu8", ...

  bool operator==(const OutputFormat&) const = default;
};

struct OutputCapabilities {
  std::vector<OutputFormat> formats;
  uint32_t default_rate = 0;
  uint16_t default_channels = 0;
  bool driver_panel = false;

  bool operator==(const OutputCapabilities&) const = default;
};

struct EffectiveOutput {
  OutputSelection requested;  // exactly as asked (a null device key stays null)
  std::string device_key;     // the device actually opened
  uint32_t sample_rate = 0;
  std::optional<uint32_t> callback_frames;
  uint16_t channels = 0;

  bool operator==(const EffectiveOutput&) const = default;
};

struct LatencyReport {
  uint64_t generation = 0;
  std::optional<double> buffer_ms;
  std::optional<double> output_median_ms;
  std::optional<double> output_min_ms;
  std::optional<double> output_max_ms;
  double observed_seconds = 0;
  std::optional<uint64_t> underruns;  // never counted by this engine; always null
  uint64_t reported_incidents = 0;
  bool realtime_denied = false;

  bool operator==(const LatencyReport&) const = default;
};

struct AudioState {
  uint64_t generation = 0;
  std::optional<EffectiveOutput> effective;
  std::optional<LatencyReport> latency;
  bool recording = false;
  bool playback_active = false;
  std::optional<AudioError> error;

  // "ready" with an output, else "error" with an error, else "closed".
  std::string_view phase() const;
};

// Writers: ordered JSON values and their compact texts.
Json to_json(const AudioError& v);
Json to_json(AudioHost v);
Json to_json(const BufferRequest& v);
Json to_json(const OutputSelection& v);
Json to_json(const OutputDevice& v);
Json to_json(const std::vector<OutputDevice>& v);
Json to_json(const OutputFormat& v);
Json to_json(const OutputCapabilities& v);
Json to_json(const EffectiveOutput& v);
Json to_json(const LatencyReport& v);
Json to_json(const AudioState& v);

template <class T>
std::string to_text(const T& v) {
  return to_compact(to_json(v));
}

// Readers of command arguments. They throw vm::JsonError naming the fault; the IPC layer
// wraps that text with the argument and command names.
AudioHost read_audio_host(const Json& value);
BufferRequest read_buffer_request(const Json& value);
OutputSelection read_output_selection(const Json& value);
// Text forms go through the strict parser first (duplicate keys, trailing text refused).
OutputSelection parse_output_selection(std::string_view text);
AudioHost parse_audio_host(std::string_view text);

}  // namespace vm::audio
