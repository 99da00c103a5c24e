// Fixtures of the FFmpeg runtime tests: scratch folders, fake FFmpeg/FFprobe executables (small
// shell scripts started through posix_spawn like the real ones), and an event recorder.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/ffmpeg/setup.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/events.hpp"

namespace vm::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmaris-ffmpeg-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string sub(const std::string& rel) const { return path_ + "/" + rel; }
  // Creates and returns a sub-folder.
  std::string dir(const std::string& rel) const {
    std::filesystem::create_directories(sub(rel));
    return sub(rel);
  }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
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

inline mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The script text of a fake FFmpeg or FFprobe: "-version" prints `banner` and exits with
// `version_exit`; "-filters" lists a few filters (zscale among them when asked).
inline std::string fake_tool_script(const std::string& banner, bool zscale = true, int version_exit = 0,
                                    int filters_exit = 0) {
  std::string s = "#!/bin/sh\n";
  s += "for a in \"$@\"; do\n  case \"$a\" in\n";
  s += "    -version) printf '%s\\n' '" + banner + "'; printf 'built with gcc\\n'; exit " +
       std::to_string(version_exit) + ";;\n";
  s += "    -filters) printf 'Filters:\\n ... scale V->V Scale the input video.\\n';";
  if (zscale) s += " printf ' .S. zscale V->V Apply resizing.\\n';";
  s += " exit " + std::to_string(filters_exit) + ";;\n";
  s += "  esac\ndone\nexit 1\n";
  return s;
}

// Writes dir/ffmpeg and dir/ffprobe reporting `version` (ffmpeg's banner word).
inline void write_fake_pair(const std::string& dir, const std::string& version, bool zscale = true,
                            mode_t mode = 0755) {
  write_file(dir + "/ffmpeg", fake_tool_script("ffmpeg version " + version + " Copyright (c) the FFmpeg developers", zscale), mode);
  write_file(dir + "/ffprobe", fake_tool_script("ffprobe version " + version + " Copyright (c) the FFmpeg developers", zscale), mode);
}

// Records every event of a bus, in order.
class EventRecorder {
 public:
  explicit EventRecorder(host::EventBus& bus) : bus_(bus) {
    id_ = bus.add_sink([this](const host::Event& e) {
      std::lock_guard l(m_);
      events_.push_back(e);
    });
  }
  ~EventRecorder() { bus_.remove_sink(id_); }
  std::vector<host::Event> events() const {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.name == "ffmpeg-progress") out.push_back(e.payload["phase"].get<std::string>());
    return out;
  }

 private:
  host::EventBus& bus_;
  int id_ = 0;
  mutable std::mutex m_;
  std::vector<host::Event> events_;
};

// Captures log lines for the duration of a test.
class LogCapture {
 public:
  LogCapture() {
    set_log_sink([this](LogLevel level, std::string_view, std::string_view message) {
      std::lock_guard l(m_);
      lines_.push_back({level, std::string(message)});
    });
  }
  ~LogCapture() { set_log_sink(nullptr); }
  bool has(LogLevel level, const std::string& text) const {
    std::lock_guard l(m_);
    for (const auto& [lv, line] : lines_)
      if (lv == level && line == text) return true;
    return false;
  }
  std::vector<std::string> messages() const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (const auto& l2 : lines_) out.push_back(l2.second);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

// A setup config that sees only what the test put in place: no PATH, no fixed folders, app data
// under `data`, an unreachable download server.
inline FfmpegSetupConfig isolated_config(const std::string& data) {
  FfmpegSetupConfig c;
  c.path_env = std::string();
  c.fixed_dirs = {};
  c.app_data_dir = data;
  c.download_origin = "http://127.0.0.1:9";  // discard port: nothing listens
  c.archive_sha256 = std::string(64, '0');
  c.probe_timeout = std::chrono::milliseconds(5000);
  c.connect_timeout = std::chrono::seconds(5);
  c.low_speed_time = std::chrono::seconds(5);
  return c;
}

}  // namespace vm::test
