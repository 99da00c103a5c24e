#include "velmaris/base/detached_thread.hpp"

#include <condition_variable>
#include <mutex>

namespace vm {

namespace {

struct Count {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

// Never destroyed: the last threads may end while the process runs its static destructors.
Count& count() {
  static Count* c = new Count;
  return *c;
}

}  // namespace

namespace detail {

void detached_thread_started() {
  Count& c = count();
  std::lock_guard l(c.mutex);
  ++c.running;
}

void detached_thread_ended() {
  Count& c = count();
  std::lock_guard l(c.mutex);
  if (--c.running == 0) c.idle.notify_all();
}

}  // namespace detail

std::size_t detached_threads_running() {
  Count& c = count();
  std::lock_guard l(c.mutex);
  return c.running;
}

bool wait_for_detached_threads(std::chrono::milliseconds timeout) {
  Count& c = count();
  std::unique_lock l(c.mutex);
  return c.idle.wait_for(l, timeout, [&] { return c.running == 0; });
}

}  // namespace vm
