/*
 * Refuses paths that are not regular files and reads a source's duration and audio stream count
 * out of one FFprobe answer. Values that are absent or unreadable leave the facts at their
 * defaults, so callers must expect an empty duration.
 */
#include "export/export_output/source_facts.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "export/export_output/input_args.hpp"
#include "velmaris/base/json.hpp"

namespace vm::export_output {

namespace {

std::optional<double> seconds_of(const Json& j, const char* key) {
  // FFprobe's JSON writes durations as strings, such as "12.500000", hence the string test.
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
  const std::string text = j[key].get<std::string>();
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Refuses text without a number ("N/A"), trailing characters ("12s"), and the "inf" and "nan"
  // that strtod accepts. Zero is kept.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

}  // namespace

void require_regular_source(const std::string& path, bool missing_ok) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only ENOENT is forgiven; a folder that can't be searched still throws.
    if (missing_ok && errno == ENOENT) return;
    throw SourceError("fichier introuvable: " + path);
  }
  if (!S_ISREG(st.st_mode)) throw SourceError("Ce n'est pas un fichier ordinaire : " + path);
}

SourceFacts probe_source_facts(const std::string& ffprobe, const std::string& path, std::chrono::milliseconds timeout) {
  Json doc;
  try {
    doc = probe_local_source(ffprobe, {"-v", "error", "-show_entries", "format=duration:stream=codec_type,duration", "-of", "json"},
                             path, timeout, "Analyse de " + path + " impossible : ");
  } catch (const std::runtime_error& e) {
    throw SourceError(e.what());
  }
  SourceFacts facts;
  if (doc.is_object() && doc.contains("format")) facts.duration_sec = seconds_of(doc["format"], "duration");
  if (doc.is_object() && doc.contains("streams") && doc["streams"].is_array()) {
    std::optional<double> longest;
    for (const Json& s : doc["streams"]) {
      if (!s.is_object()) continue;
      if (s.contains("codec_type") && s["codec_type"] == "audio") ++facts.audio_streams;
      if (const auto d = seconds_of(s, "duration"); d && (!longest || *d > *longest)) longest = d;
    }
    // The container's value wins even over a longer stream. With streams of 9.8 and 12 seconds and
    // no container duration, the answer is 12.
    if (!facts.duration_sec) facts.duration_sec = longest;
  }
  return facts;
}

}  // namespace vm::export_output
