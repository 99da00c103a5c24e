// An application with the separation commands and the FFmpeg registry, its data and cache
// folders redirected into a scratch folder, with event capture and WAV reading.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../proxy/support.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {
void register_audio_separation_commands(host::CommandTable&);
}

namespace vm::test {

// Events as they arrived.
class Captured {
 public:
  void attach(host::EventBus& bus) {
    bus.add_sink([this](const host::Event& e) {
      std::lock_guard lock(m_);
      events_.push_back(e);
    });
  }
  std::vector<uint32_t> percents(const std::string& name) const {
    std::lock_guard lock(m_);
    std::vector<uint32_t> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.payload["percent"].get<uint32_t>());
    return out;
  }
  void clear() {
    std::lock_guard lock(m_);
    events_.clear();
  }
  size_t size() const {
    std::lock_guard lock(m_);
    return events_.size();
  }

 private:
  mutable std::mutex m_;
  std::vector<host::Event> events_;
};

struct SepApp {
  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.sub("data")};
  ScopedEnv cache{"XDG_CACHE_HOME", dir.sub("cache")};
  Captured events;  // outlives the app, whose last tasks may still emit
  host::AppContext app{4, 8};
  std::shared_ptr<FfmpegState> ffmpeg = std::make_shared<FfmpegState>();

  explicit SepApp(bool with_ffmpeg = true) {
    app.states().manage(ffmpeg);
    register_audio_separation_commands(app.commands());
    if (with_ffmpeg) ready(*ffmpeg);
    events.attach(app.events());
  }
  // Another FFmpeg executable (a stand-in) beside the machine's FFprobe.
  void use_ffmpeg(const std::string& path) {
    FfmpegPaths p = system_ffmpeg();
    p.ffmpeg = path;
    ffmpeg->store(p);
  }
  host::Answer call(const std::string& name, Json args = Json::object()) { return test::call(app, name, std::move(args)); }
  std::string error(const std::string& name, Json args = Json::object()) {
    host::Answer a = call(name, std::move(args));
    return a.ok ? "" : a.value.get<std::string>();
  }
  std::string data_dir() const { return dir.sub("data/app.velmaris"); }
  std::string stems(const std::string& project) const { return data_dir() + "/media/stems/" + project; }
  std::string work_dir() const { return dir.sub("cache/app.velmaris/separation"); }
  // An executable shell script; `body` follows the "#!/bin/sh" line.
  std::string script(const std::string& name, const std::string& body) const {
    const std::string path = dir.sub(name);
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A file of lavfi media made by FFmpeg with `args` before the output.
  std::string media(const std::string& name, const std::vector<std::string>& args) const {
    const std::string out = dir.sub(name);
    std::vector<std::string> all = args;
    all.push_back(out);
    run_ffmpeg(all);
    return out;
  }
};

// The fmt and data chunks of a 16-bit PCM WAV.
struct Wav {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::vector<int16_t> samples;  // interleaved
  // Peak of one channel in dBFS (-inf for silence).
  double peak_db(uint16_t channel) const {
    int peak = 0;
    for (size_t i = channel; i < samples.size(); i += channels) peak = std::max(peak, std::abs(int(samples[i])));
    return peak == 0 ? -INFINITY : 20 * std::log10(peak / 32768.0);
  }
};

inline Wav read_wav(const std::string& path) {
  const std::string b = read_file(path);
  Wav w;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      w.channels = u16(at + 10);
      w.rate = u32(at + 12);
      w.bits = u16(at + 22);
    } else if (id == "data") {
      const size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
      w.samples.resize(n);
      std::memcpy(w.samples.data(), b.data() + at + 8, n * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

// What the process writes to its standard error while the object lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return read_file(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string file_;
  int saved_ = -1;
};

inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vm::test
