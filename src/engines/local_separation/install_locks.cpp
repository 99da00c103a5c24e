/*
 * Keeps one mutex for the runtime, one per model id, and a flag under a condition variable as the
 * purge gate, which starts open.
 */
#include "engines/local_separation/install_locks.hpp"

#include <condition_variable>
#include <map>
#include <memory>

namespace vm::local_separation {

namespace {

std::mutex gate_mutex;
std::condition_variable gate_cv;
bool purging = false;

}  // namespace

std::mutex& runtime_install_lock() {
  static std::mutex m;
  return m;
}

std::mutex& model_install_lock(const std::string& model_id) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard l(guard);
  // Entries are never erased, so the returned reference stays valid after guard is released, and
  // equal ids share one mutex.
  auto& slot = locks[model_id];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

void purge_gate_close() {
  std::lock_guard l(gate_mutex);
  purging = true;
}

void purge_gate_open() {
  {
    std::lock_guard l(gate_mutex);
    purging = false;
  }
  gate_cv.notify_all();
}

void wait_for_purge() {
  // The predicate also covers spurious wake-ups.
  std::unique_lock l(gate_mutex);
  gate_cv.wait(l, [] { return !purging; });
}

}  // namespace vm::local_separation
