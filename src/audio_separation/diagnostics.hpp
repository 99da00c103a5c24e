// Diagnostic lines of the separation back end: one line on standard error, which the log file
// captures, each beginning with the module's tag.
#pragma once
#include <cstdio>
#include <string>

namespace vm::audio_separation {

inline constexpr const char* kLogTag = "[separation]";

inline void diagnostic(const std::string& text) {
  const std::string line = std::string(kLogTag) + " " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vm::audio_separation
