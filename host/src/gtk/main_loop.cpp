// Marshalling onto the GTK main loop and the process exit.
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "main_loop_internal.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/app.hpp"

namespace vm::host {

namespace {

std::thread::id g_main_thread = std::this_thread::get_id();
std::atomic<bool> g_loop_owned{false};
std::atomic<bool> g_exit_requested{false};
std::atomic<int> g_exit_status{0};
void (*g_quit_loop)() = nullptr;

MainLoopObserver g_observer = nullptr;  // main thread only

struct Posted {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  detail::MainLoopSpan span("task", std::string());
  try {
    posted->task();
  } catch (const std::exception& e) {
    log_error("velmaris::host", std::string("[main-loop] task failed: ") + e.what());
  } catch (...) {
    log_error("velmaris::host", "[main-loop] task failed");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

void run_on_main(std::function<void()> task) {
  // g_idle_add_full is safe from any thread; one priority keeps sources FIFO, so answers and
  // events posted by one thread reach the pages in the order they were posted.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(task)}, free_posted);
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void set_main_loop_observer(MainLoopObserver observer) { g_observer = observer; }

void request_exit(int status) {
  bool expected = false;
  if (!g_exit_requested.compare_exchange_strong(expected, true)) return;
  g_exit_status = status;
  if (!g_loop_owned) exit_process(status);
  run_on_main([] {
    if (g_quit_loop) g_quit_loop();
  });
}

void exit_process(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

namespace detail {

MainLoopObserver main_loop_observer() { return g_observer; }
int64_t main_loop_clock_us() { return g_get_monotonic_time(); }

void claim_main_loop(void (*quit_loop)()) {
  g_main_thread = std::this_thread::get_id();
  g_quit_loop = quit_loop;
  g_loop_owned = true;
}

bool exit_requested() { return g_exit_requested; }
int exit_status() { return g_exit_status; }

}  // namespace detail

}  // namespace vm::host
