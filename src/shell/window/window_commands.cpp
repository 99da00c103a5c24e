#include "window_commands.hpp"

#include <cstdio>

#include "velmaris/host/window.hpp"

namespace vm::shell {

namespace {

constexpr const char* kSplash = "splashscreen";

Json show_splashscreen_window(host::Invocation&) {
  std::fputs("[splash-boot] show_splashscreen_window invoked\n", stdout);
  std::fflush(stdout);
  host::Windows* windows = host::running_windows();
  // velmaris-cli answers the same table without any window: the splash window is not found.
  if (!windows || !windows->exists(kSplash)) throw host::CommandError("window 'splashscreen' not found");
  try {
    windows->show(kSplash);
    windows->focus(kSplash);
  } catch (const host::WindowError& e) {
    throw host::CommandError(e.what());
  }
  return nullptr;
}

}  // namespace

void register_window_commands(host::CommandTable& table) {
  table.add_sync("show_splashscreen_window", show_splashscreen_window);
}

}  // namespace vm::shell
