// Round trip of a trivial command through the dispatcher (name lookup, argument object,
// invocation, answer through the responder), beside a direct call of the same body.
// The figure is the baseline of the web view's IPC round trip.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"
#include "velmaris/host/plugins.hpp"

using namespace vm::host;
using vm::Json;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
  double median_ns, p99_ns;
};

template <class F>
Stats measure(int iterations, F f) {
  for (int i = 0; i < iterations / 10; ++i) f();  // warm-up
  std::vector<double> ns(static_cast<size_t>(iterations));
  for (int i = 0; i < iterations; ++i) {
    auto t0 = Clock::now();
    f();
    ns[static_cast<size_t>(i)] = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  std::sort(ns.begin(), ns.end());
  return {ns[ns.size() / 2], ns[std::min(ns.size() - 1, ns.size() * 99 / 100)]};
}

void print(const char* what, Stats s, Stats base) {
  std::printf("%-44s median %9.0f ns  p99 %9.0f ns  (baseline median %6.0f ns, x%.1f)\n", what, s.median_ns, s.p99_ns,
              base.median_ns, base.median_ns > 0 ? s.median_ns / base.median_ns : 0.0);
}

}  // namespace

int main() {
  AppContext app;
  register_host_plugins(app);
  Handler body = [](Invocation& inv) { return Json(inv.str("id")); };
  app.commands().add_sync("bench_echo", body);
  app.commands().add_async("bench_echo_async", body);

  const Json args = Json{{"id", "p-1"}};
  const CallOrigin origin{"main", true};
  volatile size_t sink = 0;

  // Baseline: the body called directly on a ready invocation.
  Invocation direct(app, "bench_echo", args, {}, "main");
  Stats base = measure(200000, [&] { sink = sink + body(direct).get_ref<const std::string&>().size(); });

  Stats sync = measure(200000, [&] {
    dispatch(app, "bench_echo", args, {}, origin, [&](Answer a) { sink = sink + a.value.get_ref<const std::string&>().size(); });
  });
  Stats text = measure(200000, [&] {
    dispatch_text(app, "bench_echo", R"({"id":"p-1"})", origin,
                  [&](Answer a) { sink = sink + vm::to_compact(a.value).size(); });
  });
  Stats plugin = measure(100000, [&] {
    dispatch(app, "plugin:app|version", Json::object(), {}, origin, [&](Answer a) { sink = sink + a.ok; });
  });

  std::mutex m;
  std::condition_variable cv;
  Stats async = measure(20000, [&] {
    bool done = false;
    dispatch(app, "bench_echo_async", args, {}, origin, [&](Answer) {
      std::lock_guard<std::mutex> l(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return done; });
  });

  // What the asynchronous figure is made of: the thread hand-off alone (a bare pool of the same
  // size, then the runtime's spawn), each answered through the same wait.
  auto handed_off = [&](auto post) {
    return measure(20000, [&] {
      bool done = false;
      post([&] {
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_one();
      });
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return done; });
    });
  };
  boost::asio::thread_pool bare(4);
  Stats pool = handed_off([&](auto task) { boost::asio::post(bare, task); });
  Stats spawn = handed_off([&](auto task) { app.runtime().spawn(task); });
  bare.join();

  std::printf("bench_dispatch: trivial command round trip\n");
  print("direct body call (baseline)", base, base);
  print("sync dispatch, JSON object", sync, base);
  print("sync dispatch_text, strict parse + answer text", text, base);
  print("plug-in call with ACL admission", plugin, base);
  print("async dispatch, answer awaited", async, base);
  print("  of which: bare thread-pool hand-off", pool, base);
  print("  of which: runtime spawn hand-off", spawn, base);
  return sink == 0xdeadbeef;
}
