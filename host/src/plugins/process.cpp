// The process plug-in: exit with a status, or restart in place.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "velmaris/base/text.hpp"
#include "velmaris/host/desktop_plugins.hpp"

namespace vm::host {

namespace {

// Ends the process or replaces it with a fresh copy of itself. The host can install an exit
// handler and register release callbacks; this mutex guards both. An exit goes to the handler when
// there is one, and a restart runs the callbacks before it executes the same program again.
std::mutex g_release_mutex;
std::function<void(int)> g_exit_handler;

void exit_with(int code) {
  std::function<void(int)> handler;
  {
    std::lock_guard<std::mutex> l(g_release_mutex);
    // Copied so that the handler runs without the lock and may itself use the functions that take
    // it.
    handler = g_exit_handler;
  }
  if (handler) return handler(code);
  // _exit skips the flushing of stdio buffers, so it is done here.
  std::fflush(nullptr);  // headless: no loop to end
  ::_exit(code);
}
// Hold g_release_mutex while using the returned list.
std::vector<std::function<void()>>& releases() {
  static std::vector<std::function<void()>> list;
  return list;
}

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  void register_commands(PluginCommands& c) override {
    c.add_sync("exit", [](Invocation& call) {
      int64_t code = call.opt_integer("code").value_or(0);
      exit_with(static_cast<int>(code));
      return Json(nullptr);
    });
    // A successful restart never returns, so any text that comes back is an error.
    c.add_sync("restart", [](Invocation&) -> Json { throw CommandError(restart_process()); });
  }
};

}  // namespace

void set_process_exit_handler(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> l(g_release_mutex);
  g_exit_handler = std::move(handler);
}

void on_before_restart(std::function<void()> release) {
  std::lock_guard<std::mutex> l(g_release_mutex);
  releases().push_back(std::move(release));
}

std::string restart_process() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  // Arguments are separated by zero bytes; an empty one between two of them is kept, so later
  // arguments hold their positions.
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (args.empty()) return "cannot restart: the command line of this process is unreadable";
  {
    std::lock_guard<std::mutex> l(g_release_mutex);
    // Runs in order of registration with the lock held: a callback must not call on_before_restart
    // or set_process_exit_handler, which would lock the mutex again.
    for (auto& release : releases()) release();
  }
  std::vector<char*> argv;
  // These pointers lead into `args`, which must stay unchanged until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return "cannot restart: " + vm::os_error_text(errno);
}

std::shared_ptr<Plugin> make_process_plugin() { return std::make_shared<ProcessPlugin>(); }

}  // namespace vm::host
