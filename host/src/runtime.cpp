/*
 * Runs tasks on two thread pools, one for ordinary work and one for work that blocks, and counts
 * them all in pending_. A task is counted before it is handed over and uncounted after it has run.
 * Delayed tasks count from the moment they are scheduled, so join() and the destructor also wait
 * for timers that have not fired yet.
 */
#include "velmaris/host/runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <memory>
#include <string>

#include "velmaris/base/log.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::host {

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking)
    : pool_(workers ? workers : 1), blocking_(blocking ? blocking : 1) {}

TaskRuntime::~TaskRuntime() {
  join();
  pool_.join();
  blocking_.join();
}

void TaskRuntime::spawn(std::function<void()> task) { post(pool_, "runtime-worker", std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> task) {
  post(blocking_, "runtime-blocking", std::move(task));
}

void TaskRuntime::post(boost::asio::thread_pool& pool, const char* thread_name, std::function<void()> task) {
  {
    // Counted before the hand-over: a quick task could otherwise reach finished() ahead of its own
    // increment.
    std::lock_guard<std::mutex> l(mutex_);
    ++pending_;
  }
  boost::asio::post(pool, [this, thread_name, task = std::move(task)] {
    run_task(thread_name, task);
    finished();
  });
}

void TaskRuntime::spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    ++pending_;
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(pool_, delay);
  // The handler's copy of `timer` keeps it alive. Without it the timer would be destroyed on
  // return, which cancels the wait.
  timer->async_wait([this, timer, task = std::move(task)](const boost::system::error_code&) {
    run_task("runtime-worker", task);
    finished();
  });
}

void TaskRuntime::run_task(const char* thread_name, const std::function<void()>& task) {
  // Pool threads are created by asio; they take their name on their first task.
  thread_local bool named = false;
  if (!named) {
    set_thread_name(thread_name);
    named = true;
  }
  // An exception that got out of here would skip finished(), and join() could never see the count
  // reach zero.
  try {
    task();
  } catch (const std::exception& e) {
    log_error("velmaris::runtime", std::string("[runtime] task ended with an error: ") + e.what());
  } catch (...) {
    log_error("velmaris::runtime", "[runtime] task ended with an unknown error");
  }
}

void TaskRuntime::finished() {
  std::lock_guard<std::mutex> l(mutex_);
  if (--pending_ == 0) idle_.notify_all();
}

void TaskRuntime::join() {
  std::unique_lock<std::mutex> l(mutex_);
  idle_.wait(l, [this] { return pending_ == 0; });
}

size_t TaskRuntime::pending() const {
  std::lock_guard<std::mutex> l(mutex_);
  return pending_;
}

}  // namespace vm::host
