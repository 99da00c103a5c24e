/*
 * Drives close requests on the splash and main windows and checks whether each one destroys the
 * window, is held back by the page, or asks the program to end with status 0. A test first calls
 * install, with a time bound where the wait matters, then may register the page's listener before
 * requesting the close. Tasks and timers advance only while the test runs the loop itself. Exit
 * requests are collected in a list, so a test can check both their status and that there was just
 * one.
 */
#include "shell_fixture.hpp"

namespace vm::shell::testing {
namespace {

using namespace std::chrono_literals;

// Kept apart from the gtest fixture so that the table test can build a new world for each row.
struct CloseWorld : ShellWorld {
  // The main page listens to close requests, as the editor does to hold them back.
  void main_page_listens() {
    host::Answer a = call("plugin:event|listen", {{"event", kCloseRequestedEvent}}, "main");
    ASSERT_TRUE(a.ok) << a.value;
  }
  // Waits `span` while running the loop's tasks, as the main loop would.
  void run_for(std::chrono::milliseconds span) {
    // The steady clock keeps the span right even if the system time is changed during the test.
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      loop.run_pending();
      std::this_thread::sleep_for(5ms);
    }
    // Picks up tasks that came due during the last sleep, after the loop's final pass.
    loop.run_pending();
  }
};

class WindowClose : public ::testing::Test, public CloseWorld {};

TEST_F(WindowClose, WhatEachCloseRequestDoes) {
  struct Case {
    const char* name;
    const char* window;
    bool handed_off;
    bool page_listens;
    bool destroyed;  // the window is let go
    bool exits;      // the program is asked to end (status 0)
  } cases[] = {
      {"splash before the hand-off", "splashscreen", false, false, false, true},
      {"splash during the hand-off", "splashscreen", true, false, true, false},
      {"main whose page does not listen", "main", false, false, false, true},
      {"main whose page listens", "main", true, true, false, false},
  };
  for (const auto& c : cases) {
    // A close leaves windows and exit requests changed, so no row may reuse the world of the row
    // before.
    auto world = std::make_unique<CloseWorld>();
    CloseWorld& t = *world;
    t.install();
    if (c.handed_off) *t.app.states().try_get<SplashState>()->handed_off.lock() = true;
    if (c.page_listens) t.main_page_listens();
    t.windows.request_close(c.window);
    t.loop.run_pending();
    // In the rows that exit, the window is still there: the program is asked to end without the
    // window being destroyed first.
    EXPECT_EQ(!t.windows.exists(c.window), c.destroyed) << c.name;
    EXPECT_EQ(t.exit_requests(), c.exits ? std::vector<int>{0} : std::vector<int>{}) << c.name;
  }
}

TEST_F(WindowClose, TheProgramEndsWhenThePageLetsMainGo) {
  install(100ms);
  main_page_listens();
  std::vector<std::string> order;
  lifecycle()->add_before_exit([&] { order.push_back("grammar server killed"); });
  windows.request_close("main");
  ASSERT_TRUE(call("hold_window_close").ok);
  // Three times the 100 ms bound, so a timer still armed after the hold would have fired by now.
  run_for(300ms);
  EXPECT_TRUE(exit_requests().empty()) << "a held close keeps the application running past the bound";
  EXPECT_TRUE(windows.exists("main"));

  // The page saved the project and destroys its window.
  windows.destroy("main");
  // The loop is not run after the destroy, so the before-exit step and the exit request must both
  // happen inside that call.
  EXPECT_EQ(order, std::vector<std::string>{"grammar server killed"});
  EXPECT_EQ(exit_requests(), std::vector<int>{0});
}

TEST_F(WindowClose, APageThatNeverAnswersDoesNotKeepTheProgramAlive) {
  install(100ms);
  main_page_listens();
  windows.request_close("main");
  run_for(30ms);
  EXPECT_TRUE(exit_requests().empty()) << "the page has its time to answer";
  run_for(300ms);
  EXPECT_EQ(exit_requests(), std::vector<int>{0});
}

TEST_F(WindowClose, EachRequestGetsTheWholeBoundAndAHoldAnswersOnlyTheRequestsBeforeIt) {
  install(150ms);
  main_page_listens();
  windows.request_close("main");
  ASSERT_TRUE(call("hold_window_close").ok);
  run_for(100ms);
  // The user closes again while the unsaved-changes dialog is up; this time the page is stuck.
  windows.request_close("main");
  // With a bound of 150 ms, the first request would expire at about 150 ms and the second, made at
  // about 100 ms, at about 250 ms. This wait ends near 200 ms, between the two.
  run_for(100ms);
  EXPECT_TRUE(exit_requests().empty()) << "the first request's timer does not end the second";
  run_for(250ms);
  EXPECT_EQ(exit_requests(), std::vector<int>{0});
}

TEST_F(WindowClose, OnlyTheMainPageCanHoldItsClose) {
  install();
  host::Answer a = call("hold_window_close", Json::object(), "splashscreen");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("the close of window 'splashscreen' cannot be held back"));
}

TEST_F(WindowClose, BeforeExitStepsRunOnceEvenWhenTheyFail) {
  install();
  int runs = 0;
  lifecycle()->add_before_exit([&] {
    ++runs;
    // The step throws after counting, so the test shows both that the failure does not block the
    // exit and that the second close does not run the step again.
    throw std::runtime_error("no child");
  });
  windows.request_close("splashscreen");
  windows.request_close("main");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(exit_requests(), std::vector<int>{0});
}

}  // namespace
}  // namespace vm::shell::testing
