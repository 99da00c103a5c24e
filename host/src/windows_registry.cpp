/*
 * Holds one process-wide Windows pointer, null until set, without owning it.
 */
#include "velmaris/host/window.hpp"

namespace vm::host {

namespace {
Windows* g_windows = nullptr;
}

Windows* running_windows() { return g_windows; }
void set_running_windows(Windows* windows) { g_windows = windows; }

}  // namespace vm::host
