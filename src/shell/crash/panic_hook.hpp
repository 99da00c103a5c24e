// Crash capture. A "panic" here is an uncaught exception or a call of std::terminate, or a fatal
// signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE). Each is logged at ERROR ("PANIC: <message> @
// <location>", target "native") and, on a pre-release build, recorded in "pending-panic.json" of
// the application data folder for the interface to report:
//   {"timestamp":"<s>.<9-digit ns>","message":...,"location":...,"thread":...}
// Every text of the record is redacted like a log line. The process then ends as it would have
// without the capture (the previous terminate handler runs; the signal is raised again).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::crash {

inline constexpr const char* kPendingPanicFile = "pending-panic.json";

// True for a version text containing "-beta".
bool is_beta_version(std::string_view version);

// Installs the terminate handler and the fatal-signal handlers (on an alternate stack, so a
// stack overflow of the thread that installs them is caught too). Once per process; later calls
// only change the directory and the flag.
void install_panic_hook(const std::string& directory, bool beta_build);

// The start-up step: the hook over the application data folder, recording only when this
// build's version is a pre-release.
void install_crash_capture();

// The record's text (keys in order, compact, no line break): the timestamp from `seconds` and
// `nanos`, the other fields redacted. Async-signal-safe; writes at most `cap` bytes to `out`
// (NUL-terminated) and returns the length.
size_t format_panic_record(char* out, size_t cap, int64_t seconds, uint32_t nanos, const char* message,
                           const char* location, const char* thread);

}  // namespace vm::crash
