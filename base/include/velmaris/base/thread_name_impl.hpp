/*
 * Moves the name and the callable into a new thread's closure, so neither depends on the caller's
 * copies staying alive.
 */
#pragma once
#include <cstdio>
#include <exception>
#include <utility>

namespace vm {
template <class F>
std::thread spawn_named(std::string name, F f) {
  return std::thread([name = std::move(name), f = std::move(f)]() mutable {
    set_thread_name(name);
    // An exception leaving the thread function would call std::terminate and end the whole
    // process.
    try {
      f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[thread] %s ended with an error: %s\n", name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "[thread] %s ended with an unknown error\n", name.c_str());
    }
  });
}
}  // namespace vm
