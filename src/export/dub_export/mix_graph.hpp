// The pure text of a dub mix: the records the interface sends (takes, the audio export's
// settings, Broadcast WAV metadata), the FFmpeg filter graph that lays the takes over a base
// track, and the argument groups of the base input, the codec and the bext chunk. Nothing here
// touches files, processes or shared state; the dub audio and dub video exports assemble them.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::dub_export {

// One recorded take placed in a mix.
struct DubTakeInput {
  std::string file_path;
  uint64_t delay_ms = 0;     // start in the rendered mix
  uint64_t trim_ms = 0;      // cut from the start of the file
  uint64_t duration_ms = 0;  // used after the cut; 0: up to the end of the file
  float gain = 1.0f;
  float pan = 0.0f;  // -1 left, 0 centre, +1 right
};

struct BwfMeta {
  uint64_t time_reference_samples = 0;
  std::string description;
};

struct DubAudioExportConfig {
  std::string out_path;
  std::string scope;  // "mix": takes over a base track; anything else: over silence
  std::optional<std::string> base_stem_path;
  std::optional<std::string> source_path;
  std::vector<DubTakeInput> takes;
  double duration_sec = 0;
  std::optional<BwfMeta> bwf;
  std::string format = "wav";
  std::optional<uint8_t> bit_depth;
  std::optional<uint32_t> mp3_bitrate_kbps;
  std::optional<double> start_sec;
  bool loudnorm = false;
};

// Readers of the JSON forms (object with camelCase keys, or the values in order); they throw
// vm::JsonError with the dispatcher's texts.
DubTakeInput read_dub_take(const Json& v);
BwfMeta read_bwf_meta(const Json& v);
DubAudioExportConfig read_dub_audio_config(const Json& v);

// The loudness piece a graph carries when normalisation is asked: EBU R128 at −14 LUFS,
// −1.5 dBTP, 11 LU.
inline constexpr const char* kLoudnormPiece = "loudnorm=I=-14:TP=-1.5:LRA=11,";

// Times, gains and pans of the command lines and graphs: exactly three decimals.
std::string three_decimals(double v);

// The pan coefficients (left, right) of a take, or none when |pan| <= 0.005.
std::optional<std::pair<float, float>> pan_coefficients(float pan);

// The graph for "-filter_complex": the base (label `base`) and every take (take i on input
// first_input + i), mixed at the length of the base, output label "[aout]".
std::string build_mix_filter(const std::string& base, unsigned first_input, const std::vector<DubTakeInput>& takes,
                             bool loudnorm);
// The same graph where `extra_inputs` (labels such as "[3:a]", already stereo at 48 kHz) join
// the mix right after the base, before the takes' chains.
std::string build_mix_filter_with(const std::string& base, unsigned first_input, const std::vector<DubTakeInput>& takes,
                                  const std::vector<std::string>& extra_inputs, bool loudnorm);

// "-ss" start "-t" duration before the base's "-i" when a start is given and the duration is
// above 0; nothing otherwise.
std::vector<std::string> input_range_args(std::optional<double> start_sec, double duration_sec);
// A silent stereo 48 kHz base of the given length, "-i" included.
std::vector<std::string> silent_base_args(double duration_sec);
// "-c:a" libmp3lame "-b:a" {64..320, default 320}k for exactly "mp3"; else the PCM codec at 48 kHz.
std::vector<std::string> audio_codec_args(const std::string& format, std::optional<uint8_t> bit_depth,
                                          std::optional<uint32_t> mp3_bitrate_kbps);
// The bext chunk's arguments, each value one argument of the command line.
std::vector<std::string> bwf_args(const BwfMeta& meta);
// The bext origination date ("yyyy-mm-dd") and time ("hh:mm:ss") of a file made at `at`, in
// local time as the Broadcast Wave format asks.
std::vector<std::string> bwf_origination_args(std::chrono::system_clock::time_point at);

}  // namespace vm::dub_export
