/*
 * Converts the audio value types to JSON and reads output selections and host names back from it.
 * The to_json overloads build on one another, so an AudioState carries its nested output, latency
 * and error objects. In the other direction the parse functions turn text into a JSON value and
 * pass it to the read functions, which accept an object or string form as well as a more compact
 * one. Bad input is reported by throwing JsonError from refuse, so no partly filled result reaches
 * the caller. Two name tables tie enum values to their JSON spelling by position.
 */
#include "velmaris/audio/types.hpp"

#include <limits>

namespace vm::audio {
namespace {

// code_text indexes this table with the numeric value of AudioErrorCode, so the order here must
// follow the enum.
constexpr std::array<std::string_view, 11> kCodeNames = {
    "hostUnavailable", "unsupportedPlatform", "unsupportedConfig", "deviceMissing",
    "deviceAmbiguous", "deviceBusy",          "recordingActive",   "decodeFailed",
    "mediaUnauthorized", "staleGeneration",   "backendFailed",
};

// Used in both directions: host_text goes from enum value to name, and read_audio_host casts the
// position of a matching name back to AudioHost. A reordered entry would silently select another
// host.
constexpr std::array<std::string_view, 4> kHostNames = {"wasapi", "asio", "coreAudio", "alsa"};

// An empty optional is written as an explicit null, so the key stays present in the output.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The noreturn mark lets the value-returning readers below end in refuse or wrong_type without a
// return statement.
[[noreturn]] void refuse(std::string text) { throw JsonError(std::move(text)); }

[[noreturn]] void wrong_type(const Json& v, std::string_view expected) {
  refuse("invalid type: " + json_type_text(v) + ", expected " + std::string(expected));
}

// Integers only: a float such as 1.0 is refused like any other wrong type.
uint64_t read_unsigned(const Json& v, uint64_t max, std::string_view expected) {
  // Values above the int64_t range can only be handled here, since the second branch reads the
  // number as int64_t. With max 65535, 70000 is refused as an invalid value, while 1.5 falls
  // through both branches and is refused as an invalid type.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > max) refuse("invalid value: " + json_type_text(v) + ", expected " + std::string(expected));
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    if (i < 0 || static_cast<uint64_t>(i) > max)
      refuse("invalid value: " + json_type_text(v) + ", expected " + std::string(expected));
    return static_cast<uint64_t>(i);
  }
  wrong_type(v, expected);
}

// Null means no key was given; an empty string is kept as a key of its own and is not treated as
// null.
std::optional<std::string> read_device_key(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) wrong_type(v, "a string or null");
  return v.get<std::string>();
}

// The length is checked before the elements are indexed. Each index must fit in 16 bits, so the
// narrowing casts lose nothing.
std::array<uint16_t, 2> read_channels(const Json& v) {
  if (!v.is_array()) wrong_type(v, "an array of two channel indices");
  if (v.size() != 2)
    refuse("invalid length " + std::to_string(v.size()) + ", expected an array of two channel indices");
  return {static_cast<uint16_t>(read_unsigned(v[0], 65535, "u16")),
          static_cast<uint16_t>(read_unsigned(v[1], 65535, "u16"))};
}

std::optional<uint32_t> read_rate(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return static_cast<uint32_t>(read_unsigned(v, std::numeric_limits<uint32_t>::max(), "u32"));
}

// The match is exact and case-sensitive: "fixed" is accepted, "Fixed" is refused as an unknown
// variant.
BufferRequest::Kind read_kind(const Json& v) {
  if (!v.is_string()) wrong_type(v, "variant identifier");
  const auto& s = v.get_ref<const std::string&>();
  if (s == "default") return BufferRequest::Kind::Default;
  if (s == "fixed") return BufferRequest::Kind::Fixed;
  refuse("unknown variant `" + s + "`, expected `default` or `fixed`");
}

uint32_t read_frames(const Json& v) {
  return static_cast<uint32_t>(read_unsigned(v, std::numeric_limits<uint32_t>::max(), "u32"));
}

}  // namespace

std::string_view code_text(AudioErrorCode code) {
  const auto i = static_cast<size_t>(code);
  // A value outside the table is reported as the general backend failure instead of reading past
  // the end.
  return i < kCodeNames.size() ? kCodeNames[i] : "backendFailed";
}

std::string_view host_text(AudioHost host) {
  const auto i = static_cast<size_t>(host);
  return i < kHostNames.size() ? kHostNames[i] : "alsa";
}

// An effective output outranks an error: a state holding both is "ready", and to_json still writes
// the error next to it.
std::string_view AudioState::phase() const {
  if (effective) return "ready";
  if (error) return "error";
  return "closed";
}

Json to_json(const AudioError& v) {
  Json j = Json::object();
  j["code"] = code_text(v.code);
  j["message"] = v.message;
  return j;
}

Json to_json(AudioHost v) { return Json(host_text(v)); }

// frames is written only for a fixed request, matching read_buffer_request, which requires it only
// for that kind.
Json to_json(const BufferRequest& v) {
  Json j = Json::object();
  if (v.is_fixed()) {
    j["kind"] = "fixed";
    j["frames"] = v.frames;
  } else {
    j["kind"] = "default";
  }
  return j;
}

// The keys written here are the ones read_output_selection accepts. A new key has to be added to
// its list of known keys as well, or the written form can no longer be read back.
Json to_json(const OutputSelection& v) {
  Json j = Json::object();
  j["host"] = host_text(v.host);
  j["deviceKey"] = opt_json(v.device_key);
  j["channels"] = Json::array({v.channels[0], v.channels[1]});
  j["sampleRate"] = opt_json(v.sample_rate);
  j["buffer"] = to_json(v.buffer);
  return j;
}

Json to_json(const OutputDevice& v) {
  Json j = Json::object();
  j["key"] = v.key;
  j["name"] = v.name;
  j["host"] = host_text(v.host);
  j["isDefault"] = v.is_default;
  j["ambiguous"] = v.ambiguous;
  return j;
}

Json to_json(const std::vector<OutputDevice>& v) {
  Json j = Json::array();
  for (const auto& d : v) j.push_back(to_json(d));
  return j;
}

Json to_json(const OutputFormat& v) {
  Json j = Json::object();
  j["channels"] = v.channels;
  j["minRate"] = v.min_rate;
  j["maxRate"] = v.max_rate;
  j["minBuffer"] = opt_json(v.min_buffer);
  j["maxBuffer"] = opt_json(v.max_buffer);
  j["sampleFormat"] = v.sample_format;
  return j;
}

Json to_json(const OutputCapabilities& v) {
  Json j = Json::object();
  Json formats = Json::array();
  for (const auto& f : v.formats) formats.push_back(to_json(f));
  j["formats"] = std::move(formats);
  j["defaultRate"] = v.default_rate;
  j["defaultChannels"] = v.default_channels;
  j["driverPanel"] = v.driver_panel;
  return j;
}

Json to_json(const EffectiveOutput& v) {
  Json j = Json::object();
  j["requested"] = to_json(v.requested);
  j["deviceKey"] = v.device_key;
  j["sampleRate"] = v.sample_rate;
  j["callbackFrames"] = opt_json(v.callback_frames);
  j["channels"] = v.channels;
  return j;
}

Json to_json(const LatencyReport& v) {
  Json j = Json::object();
  j["generation"] = v.generation;
  j["bufferMs"] = opt_json(v.buffer_ms);
  j["outputMedianMs"] = opt_json(v.output_median_ms);
  j["outputMinMs"] = opt_json(v.output_min_ms);
  j["outputMaxMs"] = opt_json(v.output_max_ms);
  j["observedSeconds"] = v.observed_seconds;
  j["underruns"] = opt_json(v.underruns);
  j["reportedIncidents"] = v.reported_incidents;
  j["realtimeDenied"] = v.realtime_denied;
  return j;
}

Json to_json(const AudioState& v) {
  Json j = Json::object();
  j["generation"] = v.generation;
  // The phase is worked out from effective and error at this moment, so it cannot disagree with
  // the two fields written below.
  j["phase"] = v.phase();
  j["effective"] = v.effective ? to_json(*v.effective) : Json(nullptr);
  j["latency"] = v.latency ? to_json(*v.latency) : Json(nullptr);
  j["recording"] = v.recording;
  j["playbackActive"] = v.playback_active;
  j["error"] = v.error ? to_json(*v.error) : Json(nullptr);
  return j;
}

AudioHost read_audio_host(const Json& value) {
  const Json* name = &value;
  if (value.is_object()) {
    // The single-key map form of a unit variant: {"alsa": null}.
    if (value.size() != 1) wrong_type(value, "an audio host");
    // begin() may be dereferenced because the size check above leaves exactly one entry.
    const auto it = value.begin();
    if (!it.value().is_null()) wrong_type(it.value(), "unit variant");
    for (size_t i = 0; i < kHostNames.size(); ++i)
      if (it.key() == kHostNames[i]) return static_cast<AudioHost>(i);
    refuse("unknown variant " + ("`" + it.key() + "`") +
           ", expected one of `wasapi`, `asio`, `coreAudio`, `alsa`");
  }
  if (!name->is_string()) wrong_type(*name, "an audio host");
  const auto& s = name->get_ref<const std::string&>();
  for (size_t i = 0; i < kHostNames.size(); ++i)
    if (s == kHostNames[i]) return static_cast<AudioHost>(i);
  refuse("unknown variant " + ("`" + s + "`") + ", expected one of `wasapi`, `asio`, `coreAudio`, `alsa`");
}

// Accepts {"kind": "fixed", "frames": 256} or the positional ["fixed", 256]. frames is read only
// for the fixed kind; otherwise out.frames keeps its initial value.
BufferRequest read_buffer_request(const Json& value) {
  BufferRequest out;
  if (value.is_object()) {
    const auto it = value.find("kind");
    if (it == value.end()) refuse("missing field `kind`");
    out.kind = read_kind(*it);
    if (out.kind == BufferRequest::Kind::Fixed) {
      const auto f = value.find("frames");
      if (f == value.end()) refuse("missing field `frames`");
      out.frames = read_frames(*f);
    }
    return out;
  }
  if (value.is_array()) {
    if (value.empty()) refuse("missing field `kind`");
    out.kind = read_kind(value[0]);
    if (out.kind == BufferRequest::Kind::Fixed) {
      if (value.size() != 2)
        refuse("invalid length " + std::to_string(value.size() - 1) + ", expected variant `fixed` with 1 element");
      out.frames = read_frames(value[1]);
    }
    return out;
  }
  wrong_type(value, "a buffer request");
}

// The array form is positional and needs all five elements, with null standing for no device key
// or no rate. In the object form those two keys may be left out, which leaves the field as
// OutputSelection initialises it.
OutputSelection read_output_selection(const Json& value) {
  OutputSelection out;
  if (value.is_array()) {
    if (value.size() != 5)
      refuse("invalid length " + std::to_string(value.size()) + ", expected an output selection of 5 elements");
    out.host = read_audio_host(value[0]);
    out.device_key = read_device_key(value[1]);
    out.channels = read_channels(value[2]);
    out.sample_rate = read_rate(value[3]);
    out.buffer = read_buffer_request(value[4]);
    return out;
  }
  if (!value.is_object()) wrong_type(value, "an output selection");
  // Since deviceKey and sampleRate are optional, a misspelt key would otherwise pass as an absent
  // one.
  refuse_unknown_keys(value, {"host", "deviceKey", "channels", "sampleRate", "buffer"});
  out.host = read_audio_host(require_field(value, "host"));
  if (auto it = value.find("deviceKey"); it != value.end()) out.device_key = read_device_key(*it);
  out.channels = read_channels(require_field(value, "channels"));
  if (auto it = value.find("sampleRate"); it != value.end()) out.sample_rate = read_rate(*it);
  out.buffer = read_buffer_request(require_field(value, "buffer"));
  return out;
}

// A JsonError raised while reading the value passes through to the caller.
OutputSelection parse_output_selection(std::string_view text) {
  return read_output_selection(parse_json_strict(text));
}

AudioHost parse_audio_host(std::string_view text) { return read_audio_host(parse_json_strict(text)); }

}  // namespace vm::audio
