// Diagnostic lines of the separation back end: one line on standard error, which the log file
// captures, each beginning with the module's tag.
#pragma once
#include <cstdio>
#include <string>

namespace vm::audio_separation {

inline constexpr const char* kLogTag = "[separation]";

// One line "{tag} {text}" on standard error (also for the other cloud clients, with their tag).
inline void tagged_diagnostic(const char* tag, const std::string& text) {
  const std::string line = std::string(tag) + " " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

inline void diagnostic(const std::string& text) { tagged_diagnostic(kLogTag, text); }

}  // namespace vm::audio_separation
