// Inside an AppImage, the bundled Wayland client library can be older than the compositor's;
// before anything else runs, the process re-executes itself with the system's own library
// preloaded. A marker variable stops the new process from doing it again.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vm::linux_startup {

// The system locations tried, in order.
const std::vector<std::string>& wayland_client_candidates();

// True when the first 20 bytes of the file (symbolic links followed) are those of a 64-bit,
// little-endian, ELF version 1 shared object for x86-64. Unreadable or short files fail.
bool is_x86_64_shared_object(const std::string& path);

// The first candidate that passes the test above.
std::optional<std::string> choose_wayland_library(const std::vector<std::string>& candidates);

// Whether the environment asks for the re-execution: APPIMAGE present and not empty, LD_PRELOAD
// and VELMARIS_APPIMAGE_WAYLAND_REEXEC both absent.
bool reexec_wanted();

// Returns (start-up goes on in this process) or replaces the process image. Call first in main,
// before any thread starts; the log capture does not exist yet, so a failed replacement is
// reported on standard error.
void prepare(int argc, char** argv);

}  // namespace vm::linux_startup
