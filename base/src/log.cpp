#include "velmaris/base/log.hpp"

#include <unistd.h>

#include <cerrno>

#include <memory>
#include <mutex>
#include <string>

namespace vm {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<const LogSink> g_sink;  // null: standard error

const char* level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "INFO";
}

void write_stderr(LogLevel level, std::string_view target, std::string_view message) {
  std::string line;
  line.reserve(target.size() + message.size() + 16);
  line += '[';
  line += level_text(level);
  line += "][";
  line += target;
  line += "] ";
  line += message;
  line += '\n';
  // One write per line so lines of concurrent threads do not interleave.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void log(LogLevel level, std::string_view target, std::string_view message) {
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (!sink) {
    write_stderr(level, target, message);
    return;
  }
  // A failing sink must not take its caller down (callers may be C callbacks or threads).
  try {
    (*sink)(level, target, message);
  } catch (...) {
    write_stderr(level, target, message);
  }
}

void set_log_sink(LogSink sink) {
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(next);
}

}  // namespace vm
