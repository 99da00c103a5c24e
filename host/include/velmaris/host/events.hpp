// Events from the back end to the pages: emitted from any thread, delivered on the main loop
// (windows) or printed (headless command host).
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::host {

struct Event {
  std::string name;
  Json payload;
  std::string target;  // window label, or "" for every window
};

// A sink receives every emitted event; the window layer and the headless host install one.
using EventSink = std::function<void(const Event&)>;

class EventBus {
 public:
  // Safe from any thread. Events keep their emission order per emitting thread.
  void emit(const std::string& name, Json payload) { publish({name, std::move(payload), ""}); }
  void emit_to(const std::string& window, const std::string& name, Json payload) {
    publish({name, std::move(payload), window});
  }
  // Returns an id for remove_sink.
  int add_sink(EventSink sink);
  void remove_sink(int id);

 private:
  void publish(const Event& event);
  std::mutex mutex_;
  std::vector<std::pair<int, EventSink>> sinks_;
  int next_id_ = 1;
};

}  // namespace vm::host
