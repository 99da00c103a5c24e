/*
 * Reads channels, sample rate and duration out of FFprobe's JSON for the first audio stream. Only
 * a missing stream list or a missing audio stream throws; a field that is absent or of an
 * unexpected type leaves its default in place.
 */
#include "audio_jobs/audio_separation/audio_probe.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "engines/ffmpeg/text.hpp"

namespace vm::audio_separation {

namespace {

// The pointer refers into `v` and lasts only as long as it does. A key present with a JSON null
// gives a non-null pointer, so callers still check the type.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A JSON string holding a number as FFprobe writes it ("12.5"); nullopt otherwise.
std::optional<double> float_text(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& s = v->get_ref<const std::string&>();
  // strtod would skip leading spaces and accept hexadecimal such as "0x1A"; both are refused
  // beforehand.
  if (s.empty() || ffmpeg_text::space_at(s, 0) || s.find('x') != std::string::npos || s.find('X') != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // The whole text must be consumed: "12.5" passes, while "12.5s" and "N/A" do not.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

}  // namespace

AudioProbe parse_audio_probe(const Json& doc) {
  const Json* streams = member(doc, "streams");
  if (!streams || !streams->is_array()) throw std::runtime_error("ffprobe: aucun flux");
  const Json* audio = nullptr;
  for (const auto& s : *streams) {
    const Json* type = member(s, "codec_type");
    if (type && type->is_string() && type->get_ref<const std::string&>() == "audio") {
      audio = &s;
      break;
    }
  }
  if (!audio) throw std::runtime_error("fichier sans piste audio");
  AudioProbe p;
  if (const Json* c = member(*audio, "channels"); c && c->is_number_integer() && !c->is_number_float()) {
    // A negative count keeps the default of 2.
    if (c->is_number_unsigned() || c->get<int64_t>() >= 0) p.channels = static_cast<uint32_t>(c->get<uint64_t>());
  }
  // FFprobe writes the rate as a string, so a bare JSON number is ignored and 48000 stays.
  if (const Json* r = member(*audio, "sample_rate"); r && r->is_string())
    if (auto v = ffmpeg_text::parse_unsigned<uint32_t>(r->get_ref<const std::string&>())) p.sample_rate = *v;
  const Json* format = member(doc, "format");
  // With "N/A" for the format and "12.5" for the stream, the answer is 12.5.
  if (auto d = float_text(format ? member(*format, "duration") : nullptr))
    p.duration = *d;
  else if (auto sd = float_text(member(*audio, "duration")))
    p.duration = *sd;
  return p;
}

}  // namespace vm::audio_separation
