// Fixtures of the video export tests: a private temporary folder (TMPDIR), an application
// context with the export's commands, event capture, and calls as the interface makes them.
#pragma once
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../proxy/support.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/host/commands.hpp"
#include "export/video_export/export_state.hpp"

namespace vm {
void register_video_export_commands(host::CommandTable&);
void manage_video_export_state(host::StateRegistry&);
}  // namespace vm

namespace vm::test {

// TMPDIR points at a fresh folder for the test's life, so the export's working folders can be
// counted there.
class PrivateTemp {
 public:
  PrivateTemp() : old_(getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt) {
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~PrivateTemp() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  const std::string& path() const { return dir_.path(); }
  std::vector<std::string> names() const { return list_names(dir_.path()); }
  std::vector<std::string> names_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& n : names())
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    return out;
  }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

class EventLog {
 public:
  void attach(host::EventBus& bus) {
    bus.add_sink([this](const host::Event& e) {
      std::lock_guard l(m_);
      events_.push_back(e);
      cv_.notify_all();
    });
  }
  std::vector<host::Event> named(const std::string& name) const {
    std::lock_guard l(m_);
    std::vector<host::Event> out;
    for (auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<host::Event> all() const {
    std::lock_guard l(m_);
    return events_;
  }
  // Waits for an event satisfying `pred` (bounded generously for a loaded machine).
  template <class P>
  bool wait_for(P pred, std::chrono::seconds bound = std::chrono::seconds(120)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, bound, [&] {
      for (auto& e : events_)
        if (pred(e)) return true;
      return false;
    });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<host::Event> events_;
};

// An application with the export's state and commands, FFmpeg registered.
struct ExportApp {
  host::AppContext app{4, 8};
  EventLog events;
  ExportApp(bool with_ffmpeg = true) {
    app.states().manage(std::make_shared<FfmpegState>());
    manage_video_export_state(app.states());
    register_video_export_commands(app.commands());
    if (with_ffmpeg) ready(*app.states().try_get<FfmpegState>());
    events.attach(app.events());
  }
  std::shared_ptr<video_export::ExportState> state() { return app.states().try_get<video_export::ExportState>(); }

  // Starts a call and gives its answer later.
  std::future<host::Answer> start(const std::string& name, Json args) {
    auto p = std::make_shared<std::promise<host::Answer>>();
    host::dispatch(app, name, std::move(args), {}, "main", [p](host::Answer a) { p->set_value(std::move(a)); });
    return p->get_future();
  }
  std::future<host::Answer> start_raw(const std::string& name, std::vector<uint8_t> body) {
    auto p = std::make_shared<std::promise<host::Answer>>();
    host::dispatch_raw(app, name, std::move(body), host::CallOrigin{"main", true},
                       [p](host::Answer a) { p->set_value(std::move(a)); });
    return p->get_future();
  }
  host::Answer call(const std::string& name, Json args = Json::object()) { return start(name, std::move(args)).get(); }
  host::Answer raw(const std::string& name, std::vector<uint8_t> body) { return start_raw(name, std::move(body)).get(); }
  // The error text of a call expected to fail ("" when it succeeded).
  std::string error(const std::string& name, Json args = Json::object()) {
    host::Answer a = call(name, std::move(args));
    return a.ok ? "" : a.value.get<std::string>();
  }
  std::string raw_error(const std::string& name, std::vector<uint8_t> body) {
    host::Answer a = raw(name, std::move(body));
    return a.ok ? "" : a.value.get<std::string>();
  }
};

// A tile body: startX, width, then `width` × `height` pixels of one colour.
inline std::vector<uint8_t> tile_body(uint32_t start_x, uint32_t width, uint32_t height,
                                      std::array<uint8_t, 4> rgba = {0, 0, 0, 255}) {
  std::vector<uint8_t> b(8);
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<uint8_t>(start_x >> (8 * i));
    b[4 + i] = static_cast<uint8_t>(width >> (8 * i));
  }
  for (uint64_t p = 0; p < uint64_t(width) * height; ++p) b.insert(b.end(), rgba.begin(), rgba.end());
  return b;
}

// A minimal config in the interface's JSON form.
// The integrated loudness (LUFS) of a file's first audio stream as FFmpeg's EBU R128 meter reads it.
inline double integrated_loudness(const std::string& path) {
  SpawnOptions o;
  o.argv = {system_ffmpeg().ffmpeg, "-nostdin", "-hide_banner", "-nostats", "-i", path,
            "-map", "0:a:0", "-af", "ebur128", "-f", "null", "-"};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(120), OutputCaps{1 << 16, 8 << 20});
  const size_t summary = r.err.rfind("Summary:");
  const size_t at = r.err.find("I:", summary == std::string::npos ? 0 : summary);
  if (at == std::string::npos) throw std::runtime_error("no loudness in: " + r.err.substr(0, 2000));
  return std::stod(r.err.substr(at + 2));
}

inline Json base_config(const std::string& source, const std::string& output) {
  return Json{{"videoSourcePath", source}, {"outputPath", output},  {"width", 320},        {"height", 240},
              {"fps", 25},                 {"encoder", "software"}, {"quality", "low"},    {"videoVolume", 1.0},
              {"totalFrames", 25},         {"inPoint", 0.0},        {"bandHeight", 40},    {"bandY", 200},
              {"videoDrawX", 0},           {"videoDrawY", 0},       {"videoDrawWidth", 320}, {"videoDrawHeight", 180},
              {"bgColorR", 0},             {"bgColorG", 0},         {"bgColorB", 0},       {"audioTrackIndices", Json::array()}};
}

inline Json band_metadata(uint32_t height, uint32_t viewport, uint32_t sidebar, double pps, double ratio,
                          uint32_t range_start, uint32_t range_end) {
  return Json{{"bandHeight", height},       {"viewportWidth", viewport}, {"sidebarWidth", sidebar},
              {"pixelsPerSecond", pps},     {"playheadRatio", ratio},    {"playheadColor", {255, 0, 16}},
              {"playheadWidth", 2},         {"backgroundColor", {10, 20, 30}},
              {"rangeStart", range_start},  {"rangeEnd", range_end}};
}

}  // namespace vm::test
