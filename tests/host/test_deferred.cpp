// Asynchronous commands that answer later, from a thread of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "velmaris/host/commands.hpp"

namespace vm::host {
namespace {

using namespace std::chrono_literals;

// Checks that a command can leave its answer to another thread and free the worker that ran it.
// The handler takes a responder from defer(), passes it to a blocking task and returns; its return
// value is then ignored and the first respond() gives the answer. The `release` promise holds the
// slow task back until the quick and broken calls have been answered, which fixes the order
// without sleeping. join() comes before the slow result is read, because that task finishes on its
// own time.
TEST(DeferredAnswer, FreesTheWorkerAndIsAnsweredOnce) {
  AppContext app(1, 2);
  std::promise<void> release;
  // A shared future can be copied into the handler and again into its task; a plain future can
  // only be moved.
  auto released = release.get_future().share();
  app.commands().add_async("slow", [released](Invocation& inv) -> Json {
    auto respond = inv.defer();
    inv.app().runtime().spawn_blocking([released, respond] {
      released.wait();
      respond(Answer{true, Json("late")});
      respond(Answer{true, Json("twice")});  // dropped: one answer per call
    });
    return Json("ignored");
  });
  app.commands().add_async("quick", [](Invocation&) -> Json { return Json("now"); });
  app.commands().add_async("broken", [](Invocation& inv) -> Json {
    (void)inv.defer();
    // Deferring does not silence a later failure: the exception text still becomes the answer,
    // although the responder was dropped unused.
    throw CommandError("failed after deferring");
  });

  // A list rather than a promise, so that a second answer would be counted; setting a promise
  // twice throws.
  std::vector<Answer> slow;
  std::mutex m;
  dispatch(app, "slow", Json::object(), {}, "main", [&](Answer a) {
    std::lock_guard l(m);
    slow.push_back(std::move(a));
  });
  std::promise<Answer> quick;
  dispatch(app, "quick", Json::object(), {}, "main", [&](Answer a) { quick.set_value(std::move(a)); });
  auto q = quick.get_future();
  // The time limit turns a blocked worker into a failure instead of a test that hangs.
  ASSERT_EQ(q.wait_for(2s), std::future_status::ready) << "the only worker is held by the deferred call";
  EXPECT_EQ(q.get().value, "now");

  std::promise<Answer> broken;
  dispatch(app, "broken", Json::object(), {}, "main", [&](Answer a) { broken.set_value(std::move(a)); });
  const Answer b = broken.get_future().get();
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.value, "failed after deferring");

  release.set_value();
  app.runtime().join();
  std::lock_guard l(m);
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_TRUE(slow[0].ok);
  EXPECT_EQ(slow[0].value, "late");
}

// The pages' JSON channel: the same deferral as the dispatcher's other entry point.
TEST(DeferredAnswer, WorksOnTheTextChannelOfThePages) {
  AppContext app(1, 2);
  app.commands().add_async("later", [](Invocation& inv) -> Json {
    auto respond = inv.defer();
    // Read before the task starts and copied into it, so the task does not depend on the
    // invocation.
    std::string who = inv.str("who");
    inv.app().runtime().spawn_blocking([respond, who] { respond(Answer{true, Json("bonjour " + who)}); });
    return Json("ignored");
  });
  std::promise<Answer> got;
  dispatch_text(app, "later", R"({"who":"Ana"})", CallOrigin{"splashscreen", true}, [&](Answer a) { got.set_value(std::move(a)); });
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  const Answer a = f.get();
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, "bonjour Ana");
  app.runtime().join();
}

TEST(DeferredAnswer, SyncCommandsCannotDefer) {
  AppContext app;
  app.commands().add_sync("sync", [](Invocation& inv) -> Json {
    (void)inv.defer();
    return nullptr;
  });
  // A plain optional is enough: a synchronous command has answered by the time dispatch() returns.
  std::optional<Answer> got;
  dispatch(app, "sync", Json::object(), {}, "main", [&](Answer a) { got = std::move(a); });
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->value, "command sync cannot defer its answer");
}

}  // namespace
}  // namespace vm::host
