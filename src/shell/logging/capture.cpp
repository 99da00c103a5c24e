#include "shell/logging/capture.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/logging/log_file.hpp"
#include "shell/logging/redaction.hpp"
#include "velmaris/base/text.hpp"

namespace vm::logging {
namespace {

std::atomic<bool> g_stderr_captured{false};

// Read ends of the captured streams (for the drain at exit) and the readers busy with data they
// have read but not yet logged.
std::mutex g_readers_mutex;
std::vector<int> g_read_fds;
std::atomic<int> g_busy_readers{0};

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
    g_busy_readers.fetch_add(1);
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
    g_busy_readers.fetch_sub(1);
  }
  if (!pending.empty()) log_captured(pending, level);
  {
    std::lock_guard lock(g_readers_mutex);
    std::erase(g_read_fds, read_fd);
  }
  ::close(read_fd);
}

std::optional<std::string> spawn_capture_unix(int fd, LogLevel level) {
  if (!log_file_installed()) return std::string("no log file installed");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_error_text(errno);
  {
    std::lock_guard lock(g_readers_mutex);
    g_read_fds.push_back(ends[0]);
  }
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

void drain_captured_output(std::chrono::milliseconds bound) {
  std::fflush(stdout);
  std::fflush(stderr);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Two quiet looks in a row: a reader may have just taken bytes out of its pipe.
  int quiet = 0;
  for (;;) {
    bool empty = g_busy_readers.load() == 0;
    {
      std::lock_guard lock(g_readers_mutex);
      for (int fd : g_read_fds) {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) empty = false;
      }
    }
    quiet = empty ? quiet + 1 : 0;
    if (quiet >= 2 || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool stderr_captured() { return g_stderr_captured.load(); }

}  // namespace vm::logging
