#include "velmaris/host/events.hpp"

#include <exception>
#include <memory>
#include <string>

#include "velmaris/base/log.hpp"

namespace vm::host {

int EventBus::add_sink(EventSink sink) {
  std::lock_guard<std::mutex> l(mutex_);
  int id = next_id_++;
  sinks_.emplace_back(id, std::move(sink));
  return id;
}

void EventBus::remove_sink(int id) {
  std::lock_guard<std::mutex> l(mutex_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == id) {
      sinks_.erase(it);
      return;
    }
  }
}

void EventBus::publish(const Event& event) {
  // Sinks are called outside the lock so that a sink may emit or add a sink itself; the copy
  // keeps one thread's events in emission order.
  std::vector<std::pair<int, EventSink>> sinks;
  {
    std::lock_guard<std::mutex> l(mutex_);
    sinks = sinks_;
  }
  for (auto& [id, sink] : sinks) {
    try {
      sink(event);
    } catch (const std::exception& e) {
      log_error("velmaris::events", "[events] sink failed on \"" + event.name + "\": " + e.what());
    } catch (...) {
      log_error("velmaris::events", "[events] sink failed on \"" + event.name + "\"");
    }
  }
}

}  // namespace vm::host
