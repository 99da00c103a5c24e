// The dispatcher: exact names, argument readers and their texts, sync and async answers, the
// transport's strict reading of the payload text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmaris/host/commands.hpp"

using namespace vm::host;
using vm::Json;

namespace {

// Answers may arrive on a pool thread while the test thread reads the log, so writing and reading
// take the same mutex.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> log;
  void add(std::string s) {
    std::lock_guard<std::mutex> l(mutex);
    log.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so the caller can compare it while later answers are still
  // being added.
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> l(mutex);
    return log;
  }
};

// Turns the callback into a blocking call: the answer fulfils a promise on this frame and get()
// waits for it. This serves both kinds of command, since a synchronous one has already answered
// when dispatch returns. A command that never answered would hang the test here.
Answer call(AppContext& app, const std::string& name, Json args, const CallOrigin& origin = {"main", true}) {
  std::promise<Answer> p;
  auto f = p.get_future();
  dispatch(app, name, std::move(args), {}, origin, [&p](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

// Waits like call(), but hands over the payload as unparsed text, so parse errors also come back
// through the answer.
Answer call_text(AppContext& app, const std::string& name, const std::string& text) {
  std::promise<Answer> p;
  auto f = p.get_future();
  dispatch_text(app, name, text, CallOrigin{"main", true}, [&p](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

// The default 7 identifies the first managed object; a test offers a second one holding 99 and
// checks which of the two is read.
struct ProjectSlot {
  int value = 7;
};
// No test registers an object of this type, so looking it up as state fails each time.
struct NeverManaged {};

// Each test gets a fresh application whose table SetUp fills with small commands. A counting body
// raises ran only after its argument and state readers have succeeded, so a count of 0 shows that
// a reader threw first. The bodies that just throw do not count.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& t = app.commands();
    // Reads no arguments, so nothing but the name decides whether it runs.
    t.add_sync("quit_app", [this](Invocation&) {
      ++ran;
      return Json(nullptr);
    });
    // Answers the label of the calling window, which lets a test see that the origin reached the
    // command unchanged.
    t.add_sync("proxy_start_waveform_extraction", [this](Invocation& inv) {
      ++ran;
      return Json(inv.window());
    });
    // The reader throws on a missing or mistyped key, so the count below it is not reached.
    t.add_sync("get_project", [this](Invocation& inv) {
      std::string id = inv.str("projectId");
      ++ran;
      return Json(id);
    });
    // Uses one reader of each kind. They run in this order and the first failure ends the body, so
    // a payload with a single bad key is answered with the text for that key.
    t.add_sync("typed", [this](Invocation& inv) {
      Json out = Json::object();
      out["s"] = inv.str("s");
      out["b"] = inv.boolean("b");
      out["i"] = inv.integer("i");
      out["u"] = inv.uinteger("u");
      out["n"] = inv.number("n");
      out["o"] = inv.object("o");
      // A null gives an empty optional and is answered as null; a value of the wrong type is still
      // an error, as the case with 5 shows.
      out["opt"] = inv.opt_str("opt") ? Json(*inv.opt_str("opt")) : Json(nullptr);
      ++ran;
      return out;
    });
    t.add_sync("with_state", [this](Invocation& inv) {
      auto s = inv.state<ProjectSlot>("slot");
      ++ran;
      return Json(s->value);
    });
    // The asynchronous counterpart of with_state: the failed lookup happens in a task and must
    // still become an answer with the same wording.
    t.add_async("needs_unmanaged", [this](Invocation& inv) {
      inv.state<NeverManaged>("cancelFlag");
      ++ran;
      return Json(nullptr);
    });
    // An ordinary exception: its what() text becomes the error value as a plain string.
    t.add_sync("throws_plain", [](Invocation&) -> Json { throw std::runtime_error("disque plein"); });
    // A CommandError built from an object keeps its structure, so the caller receives the fields
    // and not a string.
    t.add_async("throws_record", [](Invocation&) -> Json {
      Json rec = Json::object();
      rec["kind"] = "device";
      rec["message"] = "Périphérique introuvable";
      throw CommandError(rec);
    });
    t.add_sync("fails_sync", [](Invocation&) -> Json { throw CommandError("échec"); });
  }

  AppContext app;
  // Atomic because asynchronous bodies may raise it from pool threads while the test thread reads
  // it.
  std::atomic<int> ran{0};
};

TEST_F(Dispatcher, NamesMatchExactlyOrAnswerNotFoundWithTheNameAsSent) {
  // Near misses in case, surrounding whitespace, punctuation and length: a lookup that trimmed or
  // folded names would accept some of them.
  const std::vector<std::string> near = {"Quit_app", "quit_app ", " quit_app", "QUIT_APP", "quit_ap", "quit_app\n",
                                         "quit-app", ""};
  for (const auto& name : near) {
    // Starts as true so that the check below can pass only if dispatch itself returned false.
    bool found = true;
    std::promise<Answer> p;
    found = dispatch(app, name, Json::object(), {}, CallOrigin{"main", true}, [&](Answer a) { p.set_value(a); });
    Answer a = p.get_future().get();
    EXPECT_FALSE(found) << name;
    EXPECT_FALSE(a.ok);
    // The name is echoed without trimming: "quit_app " gives "Command quit_app  not found", with
    // both spaces.
    EXPECT_EQ(a.value, Json("Command " + name + " not found"));
  }
  EXPECT_EQ(ran, 0);
  // The exact spelling does run, so the refusals above come from the names and not from a broken
  // command.
  Answer ok = call(app, "quit_app", Json::object());
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ran, 1);
}

TEST_F(Dispatcher, SplashWindowIsDispatchedLikeTheMainWindow) {
  // The last label belongs to no known window, which shows that dispatch does not compare the
  // origin with a fixed list for this command.
  for (const char* w : {"main", "splashscreen", "some-later-webview"}) {
    Answer a = call(app, "proxy_start_waveform_extraction", Json::object(), CallOrigin{w, true});
    EXPECT_TRUE(a.ok) << w;
    EXPECT_EQ(a.value, Json(w));
  }
}

TEST_F(Dispatcher, ArgumentFailuresAreAnsweredAndTheBodyDoesNotRun) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Satisfies all the required readers of "typed" and leaves out "opt". Each "typed" case changes
  // one key of a copy, so the expected text can only come from that key.
  Json full = Json::parse(R"({"s":"x","b":true,"i":-3,"u":4,"n":1.5,"o":{}})");
  auto with = [&](const char* key, Json v) {
    Json a = full;
    a[key] = std::move(v);
    return a;
  };
  auto without = [&](const char* key) {
    Json a = full;
    a.erase(key);
    return a;
  };
  // The texts fall into three groups: a missing key, a bad value under a key, and a payload that
  // is not an object at all. For "u", -1 is an "invalid value" because an integer is the right
  // kind but out of range, whereas 1.5 for "i" is an "invalid type". Keys are matched exactly, so
  // project_id and projectid count as missing.
  const std::vector<Case> cases = {
      {"get_project", Json::object(), "command get_project missing required key projectId"},
      {"get_project", Json::parse(R"({"project_id":"a"})"), "command get_project missing required key projectId"},
      {"get_project", Json::parse(R"({"projectid":"a"})"), "command get_project missing required key projectId"},
      {"get_project", Json::parse(R"({"projectId":3})"),
       "invalid args `projectId` for command `get_project`: invalid type: integer `3`, expected a string"},
      {"get_project", Json::parse(R"({"projectId":null})"),
       "invalid args `projectId` for command `get_project`: invalid type: null, expected a string"},
      {"get_project", Json::parse(R"({"projectId":["a"]})"),
       "invalid args `projectId` for command `get_project`: invalid type: sequence, expected a string"},
      {"typed", with("b", "yes"), "invalid args `b` for command `typed`: invalid type: string \"yes\", expected a boolean"},
      {"typed", with("i", 1.5), "invalid args `i` for command `typed`: invalid type: floating point `1.5`, expected i64"},
      {"typed", with("u", -1), "invalid args `u` for command `typed`: invalid value: integer `-1`, expected u64"},
      {"typed", with("n", "1"), "invalid args `n` for command `typed`: invalid type: string \"1\", expected f64"},
      {"typed", with("o", Json::array()), "invalid args `o` for command `typed`: invalid type: sequence, expected a map"},
      {"typed", with("opt", 5), "invalid args `opt` for command `typed`: invalid type: integer `5`, expected a string"},
      {"typed", without("u"), "command typed missing required key u"},
      {"get_project", Json::parse("[1,2]"),
       "invalid args for command `get_project`: invalid type: sequence, expected a map"},
      {"get_project", Json("projectId"),
       "invalid args for command `get_project`: invalid type: string \"projectId\", expected a map"},
      // null is no arguments at all
      {"get_project", Json(nullptr), "command get_project missing required key projectId"},
  };
  for (const auto& c : cases) {
    Answer a = call(app, c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.value, Json(c.error)) << c.args.dump();
  }
  // Still 0 after all the cases: no body got past its failing reader.
  EXPECT_EQ(ran, 0);

  // The base payload with a null "opt" passes all the readers, which confirms that the failures
  // above came from the changed keys.
  Answer a = call(app, "typed", with("opt", nullptr));
  ASSERT_TRUE(a.ok) << a.value.dump();
  // Comparing the compact text also pins the key order, which is the order in which the body
  // assigned them.
  EXPECT_EQ(vm::to_compact(a.value), R"({"s":"x","b":true,"i":-3,"u":4,"n":1.5,"o":{},"opt":null})");
}

TEST_F(Dispatcher, TransportTextIsReadStrictly) {
  struct Case {
    std::string text;
    bool ok;
    // A fragment to look for in the message, since the parser's own wording is not pinned down in
    // full.
    std::string contains;
  };
  // A lenient reader would let some of these through, for instance by keeping the last of two
  // equal keys or ignoring text after the object. Blank text is no syntax error: it counts as no
  // arguments, and the command then misses its key.
  const std::vector<Case> cases = {
      {R"({"projectId":"a"})", true, "a"},
      {R"({"projectId":"a","projectId":"b"})", false, "duplicate key"},
      {R"({"projectId":"a"} x)", false, "trailing"},
      {R"({"projectId":"a",})", false, ""},
      {R"({"projectId": 'a'})", false, ""},
      {"  ", false, "command get_project missing required key projectId"},
      {"", false, "command get_project missing required key projectId"},
  };
  for (const auto& c : cases) {
    Answer a = call_text(app, "get_project", c.text);
    EXPECT_EQ(a.ok, c.ok) << c.text << " -> " << a.value.dump();
    if (!c.ok) {
      ASSERT_TRUE(a.value.is_string());
      std::string msg = a.value.get<std::string>();
      // Failures to read the text carry a fixed prefix, while a missing key has its own wording
      // starting with "command ". Searching backwards from position 0 can only match at the start,
      // so rfind(...) == 0 is a prefix test.
      if (c.contains.rfind("command ", 0) != 0) {
        EXPECT_EQ(msg.rfind("invalid args for command `get_project`: ", 0), 0u) << msg;
      }
      EXPECT_NE(msg.find(c.contains), std::string::npos) << msg;
    }
  }
  // Only the first case is valid, so the body ran once.
  EXPECT_EQ(ran, 1);
  // An unknown name is answered as such whatever the text.
  Answer a = call_text(app, "Get_project", R"({"a":1,"a":2})");
  // The payload repeats a key, yet the answer concerns the name: the unknown command takes
  // precedence over the bad text.
  EXPECT_EQ(a.value, Json("Command Get_project not found"));
}

TEST_F(Dispatcher, StateObjectsByTypeAndTheNotManagedText) {
  Answer a = call(app, "with_state", Json::object());
  // The text names the field label given to state(), not the C++ type that was looked up.
  EXPECT_EQ(a.value,
            Json("state not managed for field `slot` on command `with_state`. You must call `.manage()` before using "
                 "this command"));
  Answer b = call(app, "needs_unmanaged", Json::object());
  EXPECT_EQ(b.value, Json("state not managed for field `cancelFlag` on command `needs_unmanaged`. You must call "
                          "`.manage()` before using this command"));
  // Both lookups threw before the count, in the synchronous and the asynchronous command alike.
  EXPECT_EQ(ran, 0);
  // Registered after the first call has failed: the lookup happens at each call, so the same
  // command succeeds from now on.
  app.states().manage(std::make_shared<ProjectSlot>());
  EXPECT_FALSE(app.states().manage(std::make_shared<ProjectSlot>(ProjectSlot{99})));  // the first stays
  Answer c = call(app, "with_state", Json::object());
  EXPECT_TRUE(c.ok);
  // 7 and not 99: the refused second object did not replace the first.
  EXPECT_EQ(c.value, Json(7));
}

// Both commands throw, one on the calling thread and one in a task, and in each case the exception
// ends as an answer with ok set to false.
TEST_F(Dispatcher, BodyFailuresBecomeErrorValues) {
  Answer a = call(app, "throws_plain", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("disque plein"));
  Answer b = call(app, "throws_record", Json::object());
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(vm::to_compact(b.value), R"({"kind":"device","message":"Périphérique introuvable"})");
}

// A synchronous failure is answered before dispatch returns, so before the main loop takes its
// next queued event.
TEST_F(Dispatcher, SyncErrorIsAnsweredBeforeTheNextQueuedEvent) {
  // A plain queue plays the main loop: one thread takes events in order, so the log shows exactly
  // when each answer came.
  std::deque<std::function<void()>> main_loop;
  std::vector<std::string> order;
  main_loop.push_back([&] {
    dispatch(app, "fails_sync", Json::object(), {}, CallOrigin{"main", true}, [&](Answer a) {
      order.push_back("answer:" + a.value.get<std::string>());
    });
    // Logged after the call, so an answer that was postponed would appear behind this entry.
    order.push_back("dispatch returned");
  });
  main_loop.push_back([&] { order.push_back("window event"); });
  main_loop.push_back([&] {
    dispatch(app, "get_project", Json::object(), {}, CallOrigin{"main", true},
             [&](Answer a) { order.push_back("answer:" + a.value.get<std::string>()); });
  });
  main_loop.push_back([&] { order.push_back("menu event"); });
  while (!main_loop.empty()) {
    // The event is moved out and removed before it runs, so the queue no longer depends on it
    // during the call.
    auto f = std::move(main_loop.front());
    main_loop.pop_front();
    f();
  }
  // Each error sits before whatever follows its own dispatch: "answer:échec" comes ahead of
  // "dispatch returned", and the missing key is answered ahead of "menu event".
  EXPECT_EQ(order, (std::vector<std::string>{"answer:échec", "dispatch returned", "window event",
                                             "answer:command get_project missing required key projectId",
                                             "menu event"}));
}

TEST_F(Dispatcher, AsyncAnswersWhenItsTaskEndsEvenAfterLaterCalls) {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m. The task sleeps until the test sets it, which keeps the job unfinished for as
  // long as the test needs.
  bool release = false;
  // Reads its argument first and then blocks, so it cannot answer until it is released.
  app.commands().add_async("slow_job", [&](Invocation& inv) {
    std::string id = inv.str("id");
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return release; });
    return Json(id);
  });
  Recorder rec;
  std::promise<void> async_done;
  bool queued = dispatch(app, "slow_job", Json::parse(R"({"id":"j1"})"), {}, CallOrigin{"main", true}, [&](Answer a) {
    rec.add("async:" + a.value.get<std::string>());
    async_done.set_value();
  });
  // True means that the name was found; it says nothing about the outcome, which is not known yet.
  EXPECT_TRUE(queued);
  EXPECT_TRUE(rec.snapshot().empty());  // returned before the task ran to its end
  // Made while slow_job is held back: a synchronous command is answered here without waiting for
  // the pending task.
  dispatch(app, "get_project", Json::parse(R"({"projectId":"p"})"), {}, CallOrigin{"main", true},
           [&](Answer a) { rec.add("sync:" + a.value.get<std::string>()); });
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"sync:p"}));
  {
    // The flag changes under the mutex. Otherwise the task could check it, miss the notification
    // and then sleep forever.
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  // The limit turns a lost answer into a failed test instead of an endless wait.
  ASSERT_EQ(async_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The callback adds its entry before fulfilling the promise, so the entry is certain to be in
  // the log by now.
  EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"sync:p", "async:j1"}));
}

TEST_F(Dispatcher, AsyncArgumentsAreReadInTheTaskNotBeforeDispatchReturns) {
  // Records whether the body ran on the thread that called dispatch. The flag is written by the
  // task and read by the test, hence atomic.
  std::atomic<bool> on_caller{false};
  auto caller = std::this_thread::get_id();
  app.commands().add_async("where", [&](Invocation& inv) {
    on_caller = std::this_thread::get_id() == caller;
    // Throws for the absent key, so the return below is not reached and the error is answered from
    // the task.
    inv.str("missing");
    return Json(nullptr);
  });
  Answer a = call(app, "where", Json::object());
  EXPECT_FALSE(on_caller);
  // Also proves that the body ran at all; without it, the false flag above could simply be its
  // initial value.
  EXPECT_EQ(a.value, Json("command where missing required key missing"));
}

TEST_F(Dispatcher, AsyncPayloadTextIsParsedInTheTaskAndTheNameStillCounts) {
  // A payload of several megabytes: the caller's thread (the main loop in the app) only queues it.
  std::string big = "{\"projectId\":\"" + std::string(8 << 20, 'x') + "\"}";
  // Holds the body back until the test opens it, so the state before the answer can be examined
  // without relying on timing.
  std::promise<void> gate;
  // A shared future can be copied into the command and waited on by more than one call; a plain
  // future can be neither copied nor read twice.
  auto opened = gate.get_future().share();
  app.commands().add_async("slow_read", [opened](Invocation& inv) {
    opened.wait();
    // Answers the length alone, which is enough to show that the whole text arrived.
    return Json(inv.str("projectId").size());
  });
  std::promise<Answer> p;
  auto f = p.get_future();
  auto caller = std::this_thread::get_id();
  std::thread::id answered_on;
  // The return value is available although the payload has not been answered: it depends on the
  // name and not on the text.
  bool known = dispatch_text(app, "slow_read", big, CallOrigin{"main", true}, [&](Answer a) {
    answered_on = std::this_thread::get_id();
    p.set_value(std::move(a));
  });
  EXPECT_TRUE(known);
  // A zero wait only asks whether the answer is there. It cannot be, because the body is still
  // held at the gate.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  gate.set_value();
  Answer a = f.get();
  // 8u << 20 is 8388608, the number of x characters in the payload, without the JSON around them.
  EXPECT_EQ(a.value, Json(8u << 20));
  // The thread id is stored before the promise is fulfilled, so reading it after get() is ordered
  // and needs no lock.
  EXPECT_NE(answered_on, caller);

  // A text that does not parse: answered with the reader's message, from the task (the text was
  // read there, not on the caller's thread); the command still exists.
  std::promise<Answer> bad;
  auto bf = bad.get_future();
  std::thread::id bad_on;
  // The text stops after the colon, so parsing fails before the body could run. The gate is
  // already open and plays no part here.
  bool exists = dispatch_text(app, "slow_read", "{\"projectId\":", CallOrigin{"main", true}, [&](Answer a) {
    bad_on = std::this_thread::get_id();
    bad.set_value(std::move(a));
  });
  EXPECT_TRUE(exists);
  EXPECT_EQ(bf.get().value.get<std::string>().rfind("invalid args for command `slow_read`: ", 0), 0u);
  EXPECT_NE(bad_on, caller);
  // A synchronous command reads its text at once, on the caller's thread, and still counts.
  std::promise<Answer> sync_bad;
  auto sf = sync_bad.get_future();
  EXPECT_TRUE(dispatch_text(app, "get_project", "[", CallOrigin{"main", true},
                            [&](Answer a) { sync_bad.set_value(std::move(a)); }));
  // Ready without waiting: the error had been delivered before dispatch_text returned.
  EXPECT_EQ(sf.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  // False is kept for unknown names, while the two unreadable texts above returned true.
  EXPECT_FALSE(dispatch_text(app, "nope", "{}", CallOrigin{"main", true}, [](Answer) {}));
}

// A command that defers its answer (long work elsewhere) is answered once, later, when it is
// called with a payload text as the page calls it, and a failure after deferring still answers.
TEST_F(Dispatcher, AnAsynchronousCommandMayDeferItsAnswerOnTheTextChannel) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Filled by the command from its task and joined by the test, hence the mutex beside it.
  std::vector<std::thread> workers;
  std::mutex workers_mutex;
  // Takes over the answer with defer(), passes the responder to its own thread and returns at
  // once. The returned null must not be sent as the answer.
  app.commands().add_async("deferred_echo", [&, opened](Invocation& inv) -> Json {
    auto respond = inv.defer();
    // Read here and copied into the thread, so the worker does not touch the invocation after this
    // body has returned.
    const std::string text = inv.str("text");
    std::lock_guard<std::mutex> l(workers_mutex);
    workers.emplace_back([respond, text, opened] {
      opened.wait();
      respond(Answer{true, Json(text)});
    });
    return nullptr;
  });
  // Drops the responder and throws: having deferred must not swallow the exception, or the caller
  // would wait forever.
  app.commands().add_async("defer_then_fail", [](Invocation& inv) -> Json {
    inv.defer();
    throw CommandError("échec après report");
  });
  std::promise<Answer> p;
  auto f = p.get_future();
  int answers = 0;
  EXPECT_TRUE(dispatch_text(app, "deferred_echo", R"({"text":"prêt"})", CallOrigin{"main", true}, [&](Answer a) {
    ++answers;
    p.set_value(std::move(a));
  }));
  // Leaves 50 ms for a wrong early answer, such as the null returned by the body, to show up.
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.set_value();
  Answer a = f.get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json("prêt"));
  {
    std::lock_guard<std::mutex> l(workers_mutex);
    // Joining makes sure that the worker has left the callback before the count is read. A thread
    // still joinable when the vector is destroyed would also end the process.
    for (auto& w : workers) w.join();
  }
  // One answer in total: the body's return value added none.
  EXPECT_EQ(answers, 1);
  Answer failed = call_text(app, "defer_then_fail", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("échec après report"));
}

TEST_F(Dispatcher, EachChannelRunsOnlyItsOwnCommands) {
  // Registered for the raw channel: its input is the bytes of body() and not named JSON arguments.
  app.commands().add_raw("raw_size", Mode::Async, [](Invocation& inv) { return Json(inv.body().size()); });
  // Returns both results of a raw call: whether the name was known on that channel, and the answer
  // itself.
  auto via_raw = [&](const std::string& name, std::vector<uint8_t> body) {
    std::promise<Answer> p;
    auto f = p.get_future();
    bool known = dispatch_raw(app, name, std::move(body), CallOrigin{"main", true},
                              [&](Answer a) { p.set_value(std::move(a)); });
    Answer a = f.get();
    return std::make_pair(known, a);
  };
  auto [raw_known, raw_answer] = via_raw("raw_size", {1, 2, 3});
  EXPECT_TRUE(raw_known);
  EXPECT_EQ(raw_answer.value, Json(3));
  // A JSON command reached through the raw channel does not run with empty arguments.
  auto [json_known, json_answer] = via_raw("quit_app", {'{', '}'});
  EXPECT_FALSE(json_known);
  EXPECT_EQ(json_answer.value, Json("Command quit_app not found"));
  // A raw command reached through the message handler does not run with an empty body.
  Answer a = call_text(app, "raw_size", "{}");
  EXPECT_EQ(a.value, Json("Command raw_size not found"));
  // quit_app raises the counter whenever it runs, so 0 confirms that the raw call did not reach
  // its body.
  EXPECT_EQ(ran, 0);
}

TEST_F(Dispatcher, EveryCallIsAnsweredExactlyOnce) {
  // Raised from this thread and from pool threads, hence atomic.
  std::atomic<int> answers{0};
  // A mix of endings: success, unknown name, missing key, plain exception, structured error and
  // missing state. The last two are answered from tasks.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"quit_app", Json::object()},     {"nope", Json::object()},        {"get_project", Json::object()},
      {"throws_plain", Json::object()}, {"throws_record", Json::object()}, {"needs_unmanaged", Json::object()},
  };
  for (int round = 0; round < 20; ++round)
    for (const auto& [name, args] : calls)
      dispatch(app, name, args, {}, CallOrigin{"main", true}, [&](Answer) { ++answers; });
  // Waits for the tasks still queued or running; without it their answers might be missing from
  // the count.
  app.runtime().join();
  // 20 rounds of 6 calls must give 120. A lost answer lowers the total and a repeated one raises
  // it.
  EXPECT_EQ(answers, 20 * static_cast<int>(calls.size()));
}

TEST(CommandTable, DuplicateNamesAreRefusedAndOrderIsKept) {
  CommandTable t;
  t.add_sync("b", [](Invocation&) { return Json(1); });
  t.add_async("a", [](Invocation&) { return Json(2); });
  // The second "b" is refused with an exception instead of replacing the first, so a clash of
  // names shows up at registration.
  EXPECT_THROW(t.add_sync("b", [](Invocation&) { return Json(3); }), std::logic_error);
  auto e = t.entries();
  ASSERT_EQ(e.size(), 2u);
  // Entries come back in the order of registration: "b" stays ahead of "a", although sorting would
  // swap them.
  EXPECT_EQ(e[0]->name, "b");
  EXPECT_EQ(e[1]->name, "a");
  EXPECT_EQ(e[1]->mode, Mode::Async);
  // Lookup respects case: "a" is registered, "A" gives a null pointer.
  EXPECT_EQ(t.find("A"), nullptr);
}

TEST(TaskRuntime, ExceptionsStopAtThePoolEdgeAndJoinWaitsForNestedTasks) {
  TaskRuntime rt(2, 2);
  std::atomic<int> done{0};
  rt.spawn([] { throw std::runtime_error("boom"); });
  // Throws an int, which a handler for std::exception would not catch. An exception leaving a
  // thread's function would end the process, so the pool has to stop any type.
  rt.spawn_blocking([] { throw 42; });
  // The outer task queues another while it is itself running. join() must also wait for the inner
  // one, which is deliberately slower.
  rt.spawn([&] {
    rt.spawn_blocking([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++done;
    });
    ++done;
  });
  rt.join();
  // One from each level: the outer task and the nested one have both finished.
  EXPECT_EQ(done, 2);
  EXPECT_EQ(rt.pending(), 0u);
  // The runtime still accepts work after join(), which therefore waits for tasks without shutting
  // the pool down.
  auto f = rt.run_blocking([] { return 5; });
  EXPECT_EQ(f.get(), 5);
  // Unlike spawn, run_blocking has a future to report through, so the exception reaches the caller
  // at get().
  auto g = rt.run_blocking([]() -> int { throw std::runtime_error("x"); });
  EXPECT_THROW(g.get(), std::runtime_error);
}

}  // namespace
