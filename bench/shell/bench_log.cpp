// Cost of one log record: redaction of a typical clean line beside a plain copy of it, and a
// whole record through the log file (format, redaction, one write) beside a plain write of a
// line of the same length. Files live in a scratch folder under TMPDIR, removed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/logging/log_file.hpp"
#include "shell/logging/redaction.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ns_per(Clock::time_point t0, size_t n) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(n);
}

}  // namespace

int main() {
  const std::vector<std::string> lines = {
      "[proxy] job 3f2a started for /home/user/Vidéos/episode-12.mov (1920x1080, 25 fps)",
      "[ffmpeg] frame=  1200 fps=118 q=28.0 size=   10240kB time=00:00:48.00 bitrate=1747.6kbits/s speed=4.7x",
      "[deep-link] reçu : 1 URL(s) [velmaris://auth]",
      "[media-server] GET /media/stem/vocals.wav 206 bytes=0-1048575",
  };
  constexpr size_t kRounds = 200000;

  // Redaction of clean lines against a copy of each.
  size_t sink = 0;
  auto t0 = Clock::now();
  for (size_t i = 0; i < kRounds; ++i) sink += vm::logging::redact_if_needed(lines[i % lines.size()]) ? 1 : 0;
  const double redact_ns = ns_per(t0, kRounds);
  char copy[256];
  t0 = Clock::now();
  for (size_t i = 0; i < kRounds; ++i) {
    const std::string& l = lines[i % lines.size()];
    std::memcpy(copy, l.data(), l.size());
    sink += static_cast<unsigned char>(copy[i % l.size()]);
  }
  const double copy_ns = ns_per(t0, kRounds);

  const std::string tmpl = (fs::temp_directory_path() / "velmaris-bench-log-XXXXXX").string();
  std::string dir = tmpl;
  if (!::mkdtemp(dir.data())) return 1;
  double record_ns = 0, write_ns = 0;
  {
    vm::logging::LogFileOptions options;
    options.dir = dir;
    options.max_bytes = 1ull << 40;
    vm::logging::LogFile file(options);
    t0 = Clock::now();
    for (size_t i = 0; i < kRounds; ++i) file.write(vm::LogLevel::Info, "native", lines[i % lines.size()]);
    record_ns = ns_per(t0, kRounds);
    const std::string plain = "[2026-03-02T14:05:09.510000000+01:00][INFO][native] " + lines[1] + "\n";
    const int fd = ::open((dir + "/plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    t0 = Clock::now();
    for (size_t i = 0; i < kRounds; ++i) sink += static_cast<size_t>(::write(fd, plain.data(), plain.size()));
    write_ns = ns_per(t0, kRounds);
    ::close(fd);
  }
  fs::remove_all(dir);

  std::printf("redaction of a clean line: %.0f ns (plain copy %.0f ns, ratio %.1f)\n", redact_ns, copy_ns,
              redact_ns / copy_ns);
  std::printf("log record to the file: %.0f ns (plain write of a line %.0f ns, ratio %.2f)\n", record_ns, write_ns,
              record_ns / write_ns);
  return sink == 0 ? 1 : 0;
}
