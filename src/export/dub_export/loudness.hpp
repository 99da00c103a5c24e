// Loudness normalisation in two passes: FFmpeg's one-pass normaliser guesses the loudness of
// what it has not heard yet, which on sparse material (a few short takes over silence) lands
// more than 1 LU off the target. The first pass measures the whole mix; the second applies a
// plain gain when the true peak leaves room for it (exact), else the normaliser fed with the
// measures.
#pragma once
#include <optional>
#include <string>

namespace vm::dub_export {

inline constexpr double kTargetLufs = -14.0;
inline constexpr double kTargetTruePeak = -1.5;

struct LoudnessMeasure {
  double integrated = 0;  // LUFS; -inf for silence
  double true_peak = 0;   // dBTP
  double range = 0;       // LU
  double threshold = 0;   // LUFS
  double offset = 0;      // LU
};

// The measuring pass's piece, in place of kLoudnormPiece.
std::string loudness_measure_piece();
// The measures FFmpeg printed at the end of a measuring pass (the last JSON block of its error
// output), or none.
std::optional<LoudnessMeasure> parse_loudness_measure(const std::string& error_output);
// The second pass's piece: "volume={gain}dB," when the peak stays under the target's after the
// gain, else the normaliser given the measures; "" for silence (nothing to bring up).
std::string loudness_apply_piece(const LoudnessMeasure& m);

}  // namespace vm::dub_export
