// Fixtures of the media-proxy tests: scratch folders, log capture, the machine's FFmpeg pair and
// small media files generated with lavfi.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/ffmpeg/setup.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/log.hpp"

namespace vm::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmaris-proxy-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string sub(const std::string& rel) const { return path_ + "/" + rel; }
  std::string dir(const std::string& rel) const {
    std::filesystem::create_directories(sub(rel));
    return sub(rel);
  }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

inline std::vector<std::string> list_names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets a file's modification time (whole seconds).
inline void set_mtime(const std::string& path, time_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class LogCapture {
 public:
  LogCapture() {
    set_log_sink([this](LogLevel, std::string_view, std::string_view message) {
      std::lock_guard l(m_);
      lines_.emplace_back(message);
    });
  }
  ~LogCapture() { set_log_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard l(m_);
    return lines_;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
  bool has_prefix(const std::string& prefix) const {
    for (const auto& l : lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// Sets an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The FFmpeg pair of the machine (scripts/setup installs it), registered as the app would.
inline const FfmpegPaths& system_ffmpeg() {
  static const FfmpegPaths paths = [] {
    FfmpegPaths p;
    p.ffmpeg = find_on_path("ffmpeg").value_or("");
    p.ffprobe = find_on_path("ffprobe").value_or("");
    if (p.ffmpeg.empty() || p.ffprobe.empty()) throw std::runtime_error("ffmpeg/ffprobe not on PATH");
    return p;
  }();
  return paths;
}

inline void ready(FfmpegState& state) { state.store(system_ffmpeg()); }

// Runs FFmpeg with `args` (after -nostdin -hide_banner -loglevel error -y); throws on failure.
inline void run_ffmpeg(const std::vector<std::string>& args) {
  SpawnOptions o;
  o.argv = {system_ffmpeg().ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  const RunResult r = run_with_timeout(o, std::chrono::seconds(60));
  if (!r.status || !r.status->success()) throw std::runtime_error("ffmpeg failed: " + r.err);
}

// lavfi sources, one second long and tiny.
inline std::vector<std::string> video_src(const std::string& rate = "25") {
  return {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=" + rate};
}
inline std::vector<std::string> audio_src() { return {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"}; }

// A 25 i/s film joined from five parts with FFmpeg's concat demuxer, each part's sound a few
// milliseconds longer than its picture: the joined video stream keeps `r_frame_rate` 25/1 while
// its `avg_frame_rate` (frames over the stream's duration) lands just off 25.
inline std::string joined_film(const TempDir& tmp) {
  std::string list;
  for (int i = 0; i < 5; ++i) {
    const std::string part = tmp.sub("part" + std::to_string(i) + ".mp4");
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=4:size=64x48:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=4.005", "-c:v", "libx264", "-preset", "ultrafast",
                "-c:a", "aac", part});
    list += "file '" + part + "'\n";
  }
  write_file(tmp.sub("parts.txt"), list);
  const std::string out = tmp.sub("joined.mp4");
  run_ffmpeg({"-f", "concat", "-safe", "0", "-i", tmp.sub("parts.txt"), "-c", "copy", out});
  return out;
}

inline std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace vm::test

#include <chrono>
#include <future>
#include <memory>

#include "velmaris/host/commands.hpp"

namespace vm::test {

// One call through the dispatcher, as the interface makes it, and its answer (an asynchronous
// command's too, once it comes).
inline host::Answer call(host::AppContext& app, const std::string& name, Json args = Json::object()) {
  auto answer = std::make_shared<std::promise<host::Answer>>();
  auto future = answer->get_future();
  host::dispatch(app, name, std::move(args), {}, "main", [answer](host::Answer a) { answer->set_value(std::move(a)); });
  // Bounded: a command that never answers fails its test instead of hanging the suite.
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    return host::Answer{false, Json("no answer from " + name + " within 120 s")};
  return future.get();
}

// The same for any command: waits until the runtime's tasks (asynchronous bodies and the work
// they hand to the blocking pool) have ended.
inline host::Answer call_and_join(host::AppContext& app, const std::string& name, Json args = Json::object()) {
  host::Answer answer{false, Json()};
  host::dispatch(app, name, std::move(args), {}, "main", [&answer](host::Answer a) { answer = std::move(a); });
  app.runtime().join();
  return answer;
}

}  // namespace vm::test
