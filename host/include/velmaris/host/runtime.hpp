// The asynchronous task runtime: a pool for command tasks and a blocking pool for slow work.
#pragma once
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <functional>
#include <future>

namespace vm::host {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned workers = 4, unsigned blocking = 8);
  ~TaskRuntime();  // joins both pools
  // Short tasks (command bodies). Exceptions are caught and logged, never cross the pool.
  void spawn(std::function<void()> task);
  // Long or blocking work (child processes, downloads, file hashing).
  void spawn_blocking(std::function<void()> task);
  // A short task run on the command pool once `delay` has passed; no thread waits meanwhile
  // (time-outs of answers deferred by commands). It counts as pending until it has run.
  void spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> task);
  // Blocking work whose result is awaited by the caller. An exception of f reaches the caller
  // through the future.
  template <class F>
  auto run_blocking(F f) -> std::future<decltype(f())> {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut;
  }
  // Waits until no task is queued or running (tests, headless host). The pools stay usable.
  // Must not be called from a task.
  void join();
  // Tasks queued or running on either pool (tasks queued by tasks included).
  size_t pending() const;

 private:
  void post(boost::asio::thread_pool& pool, const char* thread_name, std::function<void()> task);
  void finished();
  void run_task(const char* thread_name, const std::function<void()>& task);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  size_t pending_ = 0;
  boost::asio::thread_pool pool_;
  boost::asio::thread_pool blocking_;
};

}  // namespace vm::host
