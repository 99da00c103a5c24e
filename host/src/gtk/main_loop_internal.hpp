// Between the main-loop helpers and run_gui().
#pragma once
#include <cstdint>
#include <string>

#include "velmaris/host/app.hpp"

namespace vm::host::detail {

MainLoopObserver main_loop_observer();
int64_t main_loop_clock_us();

// Reports its scope's time on the main loop to the observer, when there is one.
class MainLoopSpan {
 public:
  MainLoopSpan(const char* kind, const std::string& name) : observer_(main_loop_observer()), kind_(kind) {
    if (observer_) {
      name_ = name;
      start_us_ = main_loop_clock_us();
    }
  }
  ~MainLoopSpan() {
    if (observer_) observer_(kind_, name_, main_loop_clock_us() - start_us_);
  }
  MainLoopSpan(const MainLoopSpan&) = delete;
  MainLoopSpan& operator=(const MainLoopSpan&) = delete;

 private:
  MainLoopObserver observer_;
  const char* kind_;
  std::string name_;
  int64_t start_us_ = 0;
};

// Called by run_gui() on the main thread before the loop starts: request_exit() from now on
// quits the loop through `quit_loop` instead of ending the process directly.
void claim_main_loop(void (*quit_loop)());
bool exit_requested();
int exit_status();

}  // namespace vm::host::detail
