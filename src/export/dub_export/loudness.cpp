/*
 * Turns what a measuring loudnorm run printed into the filter text of the run that follows. The
 * five numbers found by parse_loudness_measure go to loudness_apply_piece, which picks no filter,
 * a plain gain or loudnorm with measures. Each non-empty piece ends with a comma, so it can stand
 * directly before another filter in the graph.
 */
#include "export/dub_export/loudness.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "velmaris/base/json.hpp"

namespace vm::dub_export {

namespace {

std::optional<double> number_in(const Json& doc, const char* key) {
  if (!doc.contains(key) || !doc[key].is_string()) return std::nullopt;
  const std::string text = doc[key].get<std::string>();
  // loudnorm prints its numbers as JSON strings, and silence gives "-inf", which is kept as an
  // infinity for the later choice.
  if (text == "-inf") return -INFINITY;
  if (text == "inf" || text == "+inf") return INFINITY;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || std::isnan(v)) return std::nullopt;
  return v;
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

std::string loudness_measure_piece() { return "loudnorm=I=-14:TP=-1.5:LRA=11:print_format=json,"; }

std::optional<LoudnessMeasure> parse_loudness_measure(const std::string& error_output) {
  const size_t close = error_output.rfind('}');
  if (close == std::string::npos) return std::nullopt;
  // Taking the nearest opening brace works because the printed block is flat; a nested object
  // would be cut at its inner brace.
  const size_t open = error_output.rfind('{', close);
  if (open == std::string::npos) return std::nullopt;
  Json doc;
  try {
    doc = Json::parse(error_output.substr(open, close - open + 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  const auto i = number_in(doc, "input_i"), tp = number_in(doc, "input_tp"), lra = number_in(doc, "input_lra"),
             thresh = number_in(doc, "input_thresh"), offset = number_in(doc, "target_offset");
  if (!i || !tp || !lra || !thresh || !offset) return std::nullopt;
  return LoudnessMeasure{*i, *tp, *lra, *thresh, *offset};
}

std::string loudness_apply_piece(const LoudnessMeasure& m) {
  if (!std::isfinite(m.integrated)) return "";
  const double gain = kTargetLufs - m.integrated;
  // At -20 LUFS the gain is 6 dB: a true peak of -9 rises to -3 and the plain gain is used, while
  // a peak of -5 would reach +1, above -1.5, and needs loudnorm.
  if (!std::isfinite(m.true_peak) || m.true_peak + gain <= kTargetTruePeak) return "volume=" + two_decimals(gain) + "dB,";
  const auto finite = [](double v) { return std::isfinite(v) ? two_decimals(v) : std::string("-99.00"); };
  return "loudnorm=I=-14:TP=-1.5:LRA=11:measured_I=" + two_decimals(m.integrated) + ":measured_TP=" +
         finite(m.true_peak) + ":measured_LRA=" + finite(m.range) + ":measured_thresh=" + finite(m.threshold) +
         ":offset=" + finite(m.offset) + ":linear=true,";
}

}  // namespace vm::dub_export
