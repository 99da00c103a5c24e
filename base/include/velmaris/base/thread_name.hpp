// Thread names: Linux keeps 15 bytes, so the OS name is shortened while the full name is kept
// for log lines and crash records.
#pragma once
#include <string>
#include <string_view>
#include <thread>

namespace vm {

// Sets the calling thread's OS name (cut to 15 bytes on a UTF-8 boundary) and remembers `full`.
void set_thread_name(std::string_view full);
// The full name given to set_thread_name on this thread, or "" when none.
const std::string& thread_name();
// The same full name as a C string for crash handlers: async-signal-safe (no allocation, no
// lazy initialisation), "" when none; names longer than 255 bytes are cut.
const char* thread_name_for_crash();
// The OS name as the kernel reports it for the calling thread.
std::string os_thread_name();
// The OS form of a name (at most 15 bytes, cut on a UTF-8 boundary).
std::string short_thread_name(std::string_view full);

// A std::thread that names itself first. Exceptions from f are caught and logged to stderr
// with the thread's full name: they never cross the thread boundary.
template <class F>
std::thread spawn_named(std::string name, F f);

}  // namespace vm

#include "thread_name_impl.hpp"
