/*
 * Puts an ExitStatus into words, trying the exit code first, then the signal, and falling back to
 * a fixed text when neither is set.
 */
#include "engines/ffmpeg/exit_status.hpp"

#include <csignal>
#include <cstring>

namespace vm {

namespace {

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    // A signal outside this list has no name here, and exit_status_description then gives its
    // number alone.
    default: return nullptr;
  }
}

}  // namespace

std::string exit_status_description(const ExitStatus& status) {
  if (status.code) return "exit status: " + std::to_string(*status.code);
  if (status.signal) {
    std::string text = "signal: " + std::to_string(*status.signal);
    // For SIGTERM, which is 15 on Linux, the text grows from "signal: 15" to "signal: 15
    // (SIGTERM)".
    if (const char* name = signal_name(*status.signal)) text += std::string(" (") + name + ")";
    return text;
  }
  return "unknown exit status";
}

std::string ffmpeg_exited_text(const ExitStatus& status) { return "ffmpeg exited with " + exit_status_description(status); }

}  // namespace vm
