/*
 * Turns export settings from JSON into FFmpeg text: the filter graph and the argument lists for
 * inputs, codec and metadata. The readers fill plain structs and throw on a wrong type; the
 * builders only assemble strings and start nothing. In the graph the base and each take become a
 * labelled 48 kHz stereo branch, the branches meet in one amix, and the result leaves as [aout].
 * The graph names inputs by number, so the command must list its files in the order of the same
 * take list.
 */
#include "export/dub_export/mix_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ctime>

#include "velmaris/host/arg_fields.hpp"

namespace vm::dub_export {

using host::ArgField;
using host::Presence;

namespace {

// Ends every branch and the final output, so that amix receives inputs of one rate and layout.
constexpr const char* kStereo48k = "aformat=sample_rates=48000:channel_layouts=stereo";

uint64_t read_u64(const Json& v) {
  // Only integer-typed JSON passes; a fraction or a numeric string is refused by its type.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    throw JsonError("invalid value: integer `" + v.dump() + "`, expected u64");
  }
  throw JsonError("invalid type: " + json_type_text(v) + ", expected u64");
}

// A number past the float range reads as an infinity (a plain cast would be undefined); the
// export's checks refuse it by its field.
float read_f32(const Json& v) {
  if (!v.is_number()) throw JsonError("invalid type: " + json_type_text(v) + ", expected f32");
  const double d = v.get<double>();
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::optional<uint8_t> read_opt_u8(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_integer()) {
    // An unsigned value is compared as unsigned, because a huge one read as int64_t could turn
    // negative. Once it fits 0 to 255, the signed read below cannot change it.
    const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= 255 : v.get<int64_t>() >= 0 && v.get<int64_t>() <= 255;
    if (!fits) throw JsonError("invalid value: integer `" + v.dump() + "`, expected u8");
    return static_cast<uint8_t>(v.get<int64_t>());
  }
  throw JsonError("invalid type: " + json_type_text(v) + ", expected u8");
}

std::optional<double> read_opt_f64(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) throw JsonError("invalid type: " + json_type_text(v) + ", expected f64");
  return v.get<double>();
}

std::optional<std::string> read_opt_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw JsonError("invalid type: " + json_type_text(v) + ", expected a string");
  return v.get<std::string>();
}

std::string trim_piece(const DubTakeInput& t) {
  // A zero duration means up to the end of the file, so only a take with neither trim nor duration
  // needs no filter.
  if (t.trim_ms == 0 && t.duration_ms == 0) return "";
  const double s = static_cast<double>(t.trim_ms) / 1000.0;
  if (t.duration_ms != 0) {
    // The end is a position in the file, not a length: a trim of 500 and a duration of 2000 give
    // start=0.500 and end=2.500. The asetpts that follows restarts time at zero, so the later
    // delay counts from the first kept sample.
    const double e = static_cast<double>(t.trim_ms + t.duration_ms) / 1000.0;
    return "atrim=start=" + three_decimals(s) + ":end=" + three_decimals(e) + ",asetpts=PTS-STARTPTS,";
  }
  return "atrim=start=" + three_decimals(s) + ",asetpts=PTS-STARTPTS,";
}

// Takes are recorded in mono: the pan coefficients apply to a stereo pair, so the take is made
// stereo first (a mono "c1" does not exist and a right pan would land left).
std::string pan_piece(float pan) {
  const auto lr = pan_coefficients(pan);
  if (!lr) return "";
  return "aformat=channel_layouts=stereo,pan=stereo|c0=" + three_decimals(lr->first) +
         "*c0|c1=" + three_decimals(lr->second) + "*c1,";
}

}  // namespace

DubTakeInput read_dub_take(const Json& v) {
  DubTakeInput t;
  host::read_record(v, {"DubTakeInput", true},
                    {ArgField("filePath", t.file_path), ArgField("delayMs", t.delay_ms, read_u64),
                     ArgField("trimMs", t.trim_ms, read_u64),
                     ArgField("durationMs", t.duration_ms, read_u64, Presence::OptionalInMap),
                     ArgField("gain", t.gain, read_f32), ArgField("pan", t.pan, read_f32, Presence::Optional)});
  return t;
}

BwfMeta read_bwf_meta(const Json& v) {
  BwfMeta m;
  host::read_record(v, {"BwfMeta", true},
                    {ArgField("timeReferenceSamples", m.time_reference_samples, read_u64),
                     ArgField("description", m.description)});
  return m;
}

// No range is tested in this function: a negative duration or an unknown format text gets through.
// The numbers are left to check_dub_values, and audio_codec_args treats any format other than
// "mp3" as PCM.
DubAudioExportConfig read_dub_audio_config(const Json& v) {
  DubAudioExportConfig c;
  host::read_record(
      v, {"DubAudioExportConfig", true},
      {ArgField("outPath", c.out_path), ArgField("scope", c.scope),
       ArgField("baseStemPath", c.base_stem_path, read_opt_text, Presence::OptionalInMap),
       ArgField("sourcePath", c.source_path, read_opt_text, Presence::OptionalInMap),
       ArgField("takes", c.takes, [](const Json& j) { return host::read_list(j, read_dub_take); }),
       ArgField("durationSec", c.duration_sec),
       ArgField("bwf", c.bwf,
                [](const Json& j) { return j.is_null() ? std::nullopt : std::optional<BwfMeta>(read_bwf_meta(j)); },
                Presence::Optional),
       ArgField("format", c.format, Presence::Optional),
       ArgField("bitDepth", c.bit_depth, read_opt_u8, Presence::Optional),
       ArgField("mp3BitrateKbps", c.mp3_bitrate_kbps,
                [](const Json& j) { return j.is_null() ? std::nullopt : std::optional<uint32_t>(host::read_u32(j)); },
                Presence::Optional),
       ArgField("startSec", c.start_sec, read_opt_f64, Presence::Optional),
       ArgField("loudnorm", c.loudnorm, Presence::Optional)});
  return c;
}

std::string three_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

std::optional<std::pair<float, float>> pan_coefficients(float pan) {
  // Within 0.005 of the centre no pan filter is needed; the negated test sends NaN the same way.
  if (!(std::fabs(pan) > 0.005f)) return std::nullopt;
  // Panning only lowers the opposite side and never boosts: 0.5 gives left 0.5 and right 1.0, and
  // -1 gives left 1.0 and right 0.0.
  const float l = std::min(1.0f, 1.0f - std::max(pan, 0.0f));
  const float r = std::min(1.0f, 1.0f + std::min(pan, 0.0f));
  return std::make_pair(l, r);
}

std::string build_mix_filter(const std::string& base, unsigned first_input, const std::vector<DubTakeInput>& takes,
                             bool loudnorm) {
  return build_mix_filter_with(base, first_input, takes, {}, loudnorm);
}

// `base` is pasted in front of the first filter and each extra input straight into amix's input
// list, so both must already be written as graph labels. Each extra string counts as exactly one
// input.
std::string build_mix_filter_with(const std::string& base, unsigned first_input, const std::vector<DubTakeInput>& takes,
                                  const std::vector<std::string>& extra_inputs, bool loudnorm) {
  const std::string l = loudnorm ? kLoudnormPiece : "";
  // With nothing to lay over the base, amix is left out. The format is set again after loudnorm,
  // which can put out 192 kHz.
  if (takes.empty() && extra_inputs.empty())
    return base + kStereo48k + ",asetpts=PTS-STARTPTS," + l + kStereo48k + "[aout]";
  std::string g;
  g.reserve(160 * (takes.size() + 2));
  // Resetting the timestamps makes the base start at zero even when its input was opened at a
  // later position.
  g += base + kStereo48k + ",asetpts=PTS-STARTPTS[dbase]";
  for (size_t i = 0; i < takes.size(); ++i) {
    const DubTakeInput& t = takes[i];
    // Take i reads input first_input + i: with first_input 1, two takes use [1:a] and [2:a] and
    // become [da0] and [da1]. The trim precedes the delay, as it would otherwise cut into the
    // added silence. Without all=1 only the listed first channel would be delayed, and a stereo
    // take would drift apart.
    g += ";[" + std::to_string(first_input + i) + ":a]" + trim_piece(t) + "adelay=" + std::to_string(t.delay_ms) +
         ":all=1,volume=" + three_decimals(t.gain) + "," + pan_piece(t.pan) + kStereo48k + "[da" + std::to_string(i) +
         "]";
  }
  // The base must be the first amix input because duration=first ends the mix with it: a short
  // take does not stop the mix, and a take running past the base is cut.
  g += ";[dbase]";
  for (const std::string& extra : extra_inputs) g += extra;
  for (size_t i = 0; i < takes.size(); ++i) g += "[da" + std::to_string(i) + "]";
  // The extra 1 is the base, so two takes and no extras give inputs=3. With normalize=0 the levels
  // are summed as they are; amix would otherwise turn each input down according to how many there
  // are.
  g += "amix=inputs=" + std::to_string(takes.size() + extra_inputs.size() + 1) +
       ":duration=first:dropout_transition=0:normalize=0," + l + kStereo48k + "[aout]";
  return g;
}

std::vector<std::string> input_range_args(std::optional<double> start_sec, double duration_sec) {
  // Without a start the input is read from its beginning with no limit. A start of 0 still yields
  // a range, since the test is for presence, not for a non-zero value.
  if (!start_sec || !(duration_sec > 0)) return {};
  return {"-ss", three_decimals(*start_sec), "-t", three_decimals(duration_sec)};
}

std::vector<std::string> silent_base_args(double duration_sec) {
  // anullsrc never ends by itself, so the limit stands before -i, where it bounds this input.
  return {"-f", "lavfi", "-t", three_decimals(duration_sec), "-i", "anullsrc=channel_layout=stereo:sample_rate=48000"};
}

std::vector<std::string> audio_codec_args(const std::string& format, std::optional<uint8_t> bit_depth,
                                          std::optional<uint32_t> mp3_bitrate_kbps) {
  if (format == "mp3") {
    // A missing rate means 320 and others are clamped: 32 becomes 64 and 500 becomes 320. The bit
    // depth plays no part for MP3.
    const uint32_t rate = mp3_bitrate_kbps ? std::clamp<uint32_t>(*mp3_bitrate_kbps, 64, 320) : 320;
    return {"-c:a", "libmp3lame", "-b:a", std::to_string(rate) + "k"};
  }
  // An empty optional equals neither 16 nor 32, so a missing or unlisted depth falls through to
  // 24-bit PCM.
  const char* codec = bit_depth == uint8_t(16) ? "pcm_s16le" : bit_depth == uint8_t(32) ? "pcm_f32le" : "pcm_s24le";
  return {"-c:a", codec, "-ar", "48000"};
}

std::vector<std::string> bwf_args(const BwfMeta& meta) {
  return {"-write_bext", "1",
          "-metadata",   "time_reference=" + std::to_string(meta.time_reference_samples),
          "-metadata",   "description=" + meta.description,
          "-metadata",   "originator=Velmaris"};
}

std::vector<std::string> bwf_origination_args(std::chrono::system_clock::time_point at) {
  // Broadcast metadata holds local date and time, so the result depends on the machine's time
  // zone. localtime_r fills a local struct instead of the shared one that localtime uses, which
  // matters as exports run on a worker thread.
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local {};
  ::localtime_r(&t, &local);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  std::strftime(time, sizeof time, "%H:%M:%S", &local);
  return {"-metadata", std::string("origination_date=") + date, "-metadata", std::string("origination_time=") + time};
}

}  // namespace vm::dub_export
