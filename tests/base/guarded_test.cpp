#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "velmaris/base/guarded.hpp"

namespace {

TEST(Guarded, ThrowInsideWithPoisonsForEveryone) {
  vm::Guarded<std::vector<int>> g;
  g.with([](auto& v) { v.push_back(1); });
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_THROW(g.with([](auto& v) {
    v.push_back(2);
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(g.is_poisoned());
  try {
    g.lock();
    FAIL() << "lock() succeeded on a poisoned guard";
  } catch (const vm::PoisonedError& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
  EXPECT_THROW(g.with([](auto&) {}), vm::PoisonedError);
  // Another thread is refused too, and the mutex was released (no deadlock).
  bool refused = false;
  std::thread([&] {
    try {
      g.lock();
    } catch (const vm::PoisonedError&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
}

TEST(Guarded, OnlyAThrowWhileHoldingPoisons) {
  vm::Guarded<int> g(5);
  // A throw after the lock was released does not poison.
  try {
    { auto l = g.lock(); *l = 6; }
    throw std::runtime_error("later");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.is_poisoned());

  // A lock taken and released normally while another exception unwinds does not poison.
  struct UsesGuardWhileUnwinding {
    vm::Guarded<int>& g;
    ~UsesGuardWhileUnwinding() { g.with([](int& v) { ++v; }); }
  };
  try {
    UsesGuardWhileUnwinding user{g};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_EQ(g.with([](int& v) { return v; }), 7);
}

TEST(Guarded, MutualExclusion) {
  vm::Guarded<long> g(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) g.with([](long& v) { v = v + 1; });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g.with([](long& v) { return v; }), 80000);
}

}  // namespace
