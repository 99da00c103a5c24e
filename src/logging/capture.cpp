#include "logging/capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "logging/log_file.hpp"
#include "logging/redaction.hpp"
#include "velmaris/base/text.hpp"

namespace vm::logging {
namespace {

std::atomic<bool> g_stderr_captured{false};

// A stream that never writes a line feed must not grow the reader's buffer without bound.
constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kReadChunk = 8192;

void log_captured(std::string_view raw, LogLevel stream_level) {
  auto line = captured_line(raw, stream_level);
  if (!line || !log_enabled(line->level, kNativeTarget)) return;
  // Redacted here and once more by the line formatter, which changes nothing the second time.
  auto redacted = redact_if_needed(line->text);
  vm::log(line->level, kNativeTarget, redacted ? *redacted : line->text);
}

}  // namespace

std::optional<CapturedLine> captured_line(std::string_view raw, LogLevel stream_level) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  if (raw.empty()) return std::nullopt;
  CapturedLine line{stream_level, is_valid_utf8(raw) ? std::string(raw) : lossy_utf8(raw)};
  if (line.text.find("panicked at") != std::string::npos) line.level = LogLevel::Error;
  return line;
}

void drain_reader(int read_fd, LogLevel level) {
  std::string pending;
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      log_captured(std::string_view(pending).substr(start, nl + 1 - start), level);
      start = nl + 1;
    }
    pending.erase(0, start);
    if (pending.size() >= kMaxLine) {
      log_captured(pending, level);
      pending.clear();
    }
  }
  if (!pending.empty()) log_captured(pending, level);
  ::close(read_fd);
}

std::optional<std::string> spawn_capture_unix(int fd, LogLevel level) {
  if (!log_file_installed()) return std::string("no log file installed");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_error_text(errno);
  // The reader starts first so that a failure to start it leaves the stream untouched.
  try {
    std::thread([read_fd = ends[0], level] { drain_reader(read_fd, level); }).detach();
  } catch (...) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  if (fd == STDOUT_FILENO) std::fflush(stdout);
  if (::dup2(ends[1], fd) < 0) {
    const int err = errno;
    ::close(ends[1]);  // the reader sees the end of its stream and stops
    return os_error_text(err);
  }
  ::close(ends[1]);
  // Standard output on a pipe would otherwise be block-buffered: keep one line per write.
  if (fd == STDOUT_FILENO) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (fd == STDERR_FILENO) g_stderr_captured.store(true);
  return std::nullopt;
}

bool stderr_captured() { return g_stderr_captured.load(); }

}  // namespace vm::logging
