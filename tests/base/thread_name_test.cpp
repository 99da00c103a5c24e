/*
 * Exercises thread naming and the counting of detached threads. A name is kept in full for the
 * thread that set it, while the system gets a form of at most 15 bytes, and the crash-time reader
 * returns the full one up to 255 bytes. Most cases name a fresh thread, so the test runner's own
 * name stays untouched, and join it before reading what it wrote. The last test holds a detached
 * thread open with a flag, then waits for the count to fall to zero.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "velmaris/base/detached_thread.hpp"
#include "velmaris/base/thread_name.hpp"

namespace {

TEST(ThreadName, ShortFormCutOnUtf8Boundary) {
  // A cut that would split a character moves back to its start. Fourteen letters and the
  // three-byte euro sign make 17 bytes, and byte 15 falls inside the sign, so 14 remain. Eight
  // two-byte letters make 16, so seven, or 14 bytes, remain. In the last case the letters after
  // the dropped character are not pulled forward.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"worker", "worker"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"velmaris-proxy-supervisor", "velmaris-proxy-"},
      {"abcdefghijklmn\xE2\x82\xAC", "abcdefghijklmn"},                  // euro sign would straddle 15
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",  // 8 x e-acute, 16 bytes
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"abcdefghijkl\xF0\x9F\x8E\xACzz", "abcdefghijkl"},
  };
  for (const auto& [full, os] : cases) {
    EXPECT_EQ(vm::short_thread_name(full), os);
    // Linux holds a thread name in 16 bytes, the closing NUL included, and refuses a longer one
    // instead of cutting it.
    EXPECT_LE(vm::short_thread_name(full).size(), 15u);
  }
}

TEST(ThreadName, OsNameShortFullNameKeptPerThread) {
  std::string os, full, other;
  std::thread([&] {
    vm::set_thread_name("velmaris-media-server-\xC3\xA9");
    os = vm::os_thread_name();
    full = vm::thread_name();
    // Started from a thread that already has a name, so an empty answer shows the full name is not
    // inherited.
    std::thread([&] { other = vm::thread_name(); }).join();
  }).join();
  EXPECT_EQ(os, "velmaris-media-");
  EXPECT_EQ(full, "velmaris-media-server-\xC3\xA9");
  EXPECT_EQ(other, "");  // names are per thread
}

TEST(ThreadName, SpawnNamedNamesAndContainsExceptions) {
  std::string seen_full, seen_os;
  std::atomic<bool> after_throw{false};
  vm::spawn_named("discord-rpc-worker", [&] {
    seen_full = vm::thread_name();
    seen_os = vm::os_thread_name();
    throw std::runtime_error("worker failed");
  }).join();  // std::terminate would end the test here
  EXPECT_EQ(seen_full, "discord-rpc-worker");
  EXPECT_EQ(seen_os, "discord-rpc-wor");
  after_throw = true;
  EXPECT_TRUE(after_throw);
}

TEST(ThreadName, CrashHandlersReadTheFullName) {
  std::string before, named, long_name;
  std::thread([&] {
    before = vm::thread_name_for_crash();
    vm::set_thread_name("cloud-sync-worker-with-a-long-name");
    named = vm::thread_name_for_crash();
    // The crash-time copy is bounded: 300 bytes come back as the first 255.
    vm::set_thread_name(std::string(300, 'n'));
    long_name = vm::thread_name_for_crash();
  }).join();
  EXPECT_EQ(before, "");
  EXPECT_EQ(named, "cloud-sync-worker-with-a-long-name");
  EXPECT_EQ(long_name, std::string(255, 'n'));
}

}  // namespace

namespace {

// A detached thread counts until its body and what the body captured are gone, so a process
// that sees none running can destroy what they used.
TEST(DetachedThread, CountsUntilItsCapturesAreGone) {
  // The count covers the whole process, so threads left from earlier tests must end first.
  ASSERT_TRUE(vm::wait_for_detached_threads(std::chrono::seconds(10)));
  std::atomic<bool> release{false};
  std::atomic<int> captures_alive{0};
  struct Capture {
    std::atomic<int>* alive;
    // Construction and copying both add one and destruction takes one away. With no move
    // constructor declared, moving the closure copies this too, so the sum stays exact.
    explicit Capture(std::atomic<int>* a) : alive(a) { ++*alive; }
    Capture(const Capture& o) : alive(o.alive) { ++*alive; }
    ~Capture() { --*alive; }
  };
  std::string name;
  vm::spawn_detached("detached-test", [&release, &name, capture = Capture(&captures_alive)] {
    name = vm::thread_name();
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  vm::spawn_detached("detached-throw", [] { throw std::runtime_error("contained"); });
  // At least one, not two: the throwing thread may already have ended, while the first cannot
  // before release is set.
  EXPECT_GE(vm::detached_threads_running(), 1u);
  EXPECT_FALSE(vm::wait_for_detached_threads(std::chrono::milliseconds(20)));
  release = true;
  ASSERT_TRUE(vm::wait_for_detached_threads(std::chrono::seconds(10)));
  EXPECT_EQ(vm::detached_threads_running(), 0u);
  // Zero right after the wait means the closure was destroyed before its thread stopped being
  // counted.
  EXPECT_EQ(captures_alive.load(), 0);
  EXPECT_EQ(name, "detached-test");
}

}  // namespace
