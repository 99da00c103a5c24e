// Threads that run on their own (the readers of a child's pipes, a detection at start-up, a
// reaper): nobody joins them, so they are counted instead. A process that leaves through its
// normal exit, which destroys the objects such a thread may still touch, first looks at the
// count and leaves at once (std::_Exit) while any runs.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "velmaris/base/thread_name.hpp"

namespace vm {

namespace detail {
void detached_thread_started();
void detached_thread_ended();
}  // namespace detail

// Runs `f` on a detached thread that names itself `name`; exceptions of `f` are reported as
// spawn_named reports them. The thread counts as running until `f` and everything it captured are
// gone. Throws std::system_error when no thread can be started (then nothing is counted).
template <class F>
void spawn_detached(std::string name, F f) {
  detail::detached_thread_started();
  try {
    std::thread([name = std::move(name), body = std::optional<F>(std::move(f))]() mutable {
      set_thread_name(name);
      try {
        (*body)();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[thread] %s ended with an error: %s\n", name.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "[thread] %s ended with an unknown error\n", name.c_str());
      }
      body.reset();  // what the body captured goes before the thread stops counting
      detail::detached_thread_ended();
    }).detach();
  } catch (...) {
    detail::detached_thread_ended();
    throw;
  }
}

// Threads of spawn_detached that have not ended.
std::size_t detached_threads_running();

// True once none runs, false when `timeout` passed first.
bool wait_for_detached_threads(std::chrono::milliseconds timeout);

}  // namespace vm
