// Fixtures of the waveform, thumbnail and shot-detection tests: an application context with its
// folders redirected, asynchronous calls awaited, events recorded, fake FFmpeg scripts.
#pragma once
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../proxy/support.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::test {

// Redirects the application folders into a scratch folder for the test's life.
class ScratchHome {
 public:
  ScratchHome() {
    setenv("XDG_CACHE_HOME", tmp.dir("cache").c_str(), 1);
    setenv("XDG_DATA_HOME", tmp.dir("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", tmp.dir("config").c_str(), 1);
  }
  std::string cache() const { return tmp.sub("cache") + "/app.velmaris"; }
  TempDir tmp;
};

// Any call (synchronous or not), awaited.
inline host::Answer call_wait(host::AppContext& app, const std::string& name, Json args = Json::object(),
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<host::Answer>>();
  auto future = promise->get_future();
  host::dispatch(app, name, std::move(args), {}, "main", [promise](host::Answer a) { promise->set_value(std::move(a)); });
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error(name + " did not answer");
  return future.get();
}

inline std::string error_text(const host::Answer& a) { return a.value.is_string() ? a.value.get<std::string>() : a.value.dump(); }

// Every event emitted while it lives.
class EventLog {
 public:
  explicit EventLog(host::AppContext& app) : app_(app) {
    id_ = app.events().add_sink([this](const host::Event& e) {
      std::lock_guard l(m_);
      events_.push_back(e);
      cv_.notify_all();
    });
  }
  ~EventLog() { app_.events().remove_sink(id_); }
  std::vector<host::Event> all() {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<host::Event> named(const std::string& name) {
    std::vector<host::Event> out;
    for (auto& e : all())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits for an event satisfying `pred`; throws after `limit`.
  template <class P>
  host::Event wait_for(P pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock l(m_);
    host::Event found;
    const bool ok = cv_.wait_for(l, limit, [&] {
      for (auto& e : events_)
        if (pred(e)) {
          found = e;
          return true;
        }
      return false;
    });
    if (!ok) throw std::runtime_error("event not seen");
    return found;
  }

 private:
  host::AppContext& app_;
  int id_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<host::Event> events_;
};

// A fake FFmpeg: a shell script with `body`, executable.
inline std::string fake_ffmpeg(const TempDir& tmp, const std::string& name, const std::string& body) {
  const std::string path = tmp.sub(name);
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// True while a process with this id exists (a reaped child no longer does).
inline bool process_exists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

}  // namespace vm::test
