/*
 * Checks how the splash window hands over to the main one: first how its payload is read and
 * written, then the commands against recorded windows. The command tests go through `call`, which
 * sends the arguments as JSON text and runs the queued main-thread tasks until an answer comes. An
 * accepted payload goes two ways, out as an event and into a store that `consume_splash_payload`
 * empties. `install` has to come first where windows matter; without it `splash_done` answers that
 * the splash is not found.
 */
#include "shell_fixture.hpp"

namespace vm::shell::testing {
namespace {

// The keys stand in another order than the written form, and `extra` is unknown to the reader, so
// the expected text shows both the reordering and the dropping.
Json full_project() {
  return Json::parse(R"({"updatedAt":"2026-01-03T00:00:00.000Z","id":"p1","name":"Épisode 1","path":"/films/e1.rezeru",
    "appDataPath":"/data/p1","lastOpened":"2026-01-02T00:00:00.000Z","duration":"00:42:00","tracksCount":4,
    "videoPath":"/films/e1.mkv","createdAt":"2026-01-01T00:00:00.000Z","status":"en-cours","kind":"vf",
    "workspace":"br","isCloud":true,"ownerId":"u1","cloudVersion":7,"lastSyncedAt":"2026-01-02T10:00:00Z",
    "syncRole":"owner","mirrorAccount":"m@x.fr","extra":"ignored"})");
}

// `status` and `duration` are both null here but are written differently: `duration` stays as
// null, `status` disappears.
Json minimal_project() {
  return Json::parse(R"({"id":"p2","name":"B","path":"/b.rezeru","lastOpened":"l","createdAt":"c","updatedAt":"u",
    "status":null,"duration":null})");
}

TEST(SplashPayload, IsWrittenWithItsKeysInOrderAndOptionalKeysAsTheTableSays) {
  Json in = {{"currentUser", {{"email", "a@b.fr"}, {"name", "Ana"}}}, {"projects", {full_project(), minimal_project()}}};
  Json out = read_splash_payload(in);
  // Compared as text so that key order counts. A user without an id gets an empty one, while the
  // absent `image` is not written at all.
  EXPECT_EQ(vm::to_compact(out),
            R"({"projects":[{"id":"p1","name":"Épisode 1","path":"/films/e1.rezeru","appDataPath":"/data/p1",)"
            R"("lastOpened":"2026-01-02T00:00:00.000Z","duration":"00:42:00","tracksCount":4,"videoPath":"/films/e1.mkv",)"
            R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-03T00:00:00.000Z","status":"en-cours",)"
            R"("kind":"vf","workspace":"br","isCloud":true,"ownerId":"u1","cloudVersion":7,)"
            R"("lastSyncedAt":"2026-01-02T10:00:00Z","syncRole":"owner","mirrorAccount":"m@x.fr"},)"
            R"({"id":"p2","name":"B","path":"/b.rezeru","appDataPath":null,"lastOpened":"l","duration":null,)"
            R"("tracksCount":null,"videoPath":null,"createdAt":"c","updatedAt":"u"}],)"
            R"("currentUser":{"id":"","name":"Ana","email":"a@b.fr"}})");
  EXPECT_EQ(read_splash_payload(Json{{"projects", Json::array()}}), (Json{{"projects", Json::array()}, {"currentUser", nullptr}}));
}

TEST(SplashPayload, RefusesMissingOrMistypedValuesWithTheReadersTexts) {
  Json no_email = {{"projects", Json::array()}, {"currentUser", {{"name", "Ana"}}}};
  Json bad_tracks = {{"projects", {minimal_project()}}};
  // A number given as text is refused, not converted.
  bad_tracks["projects"][0]["tracksCount"] = "4";
  Json no_path = {{"projects", {minimal_project()}}};
  no_path["projects"][0].erase("path");
  struct Case {
    Json payload;
    const char* error;
  } cases[] = {
      {no_email, "missing field `email`"},
      {bad_tracks, "invalid type: string \"4\", expected i64"},
      {no_path, "missing field `path`"},
      {Json::object(), "missing field `projects`"},
      {Json{{"projects", {3}}}, "invalid type: integer `3`, expected a map"},
  };
  for (const auto& c : cases) {
    try {
      read_splash_payload(c.payload);
      // Reached only when the reader accepted the payload; an exception other than JsonError would
      // leave the loop and fail the test.
      ADD_FAILURE() << "accepted " << c.payload.dump();
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.payload.dump();
    }
  }
}

TEST_F(ShellTest, TheHandOffAnnouncesThePayloadClosesTheSplashAndShowsMain) {
  install();
  Json payload = {{"projects", {minimal_project()}}, {"currentUser", {{"id", "u1"}, {"name", "Ana"}, {"email", "a@b.fr"}, {"image", "i.png"}}}};
  host::Answer a = call("splash_done", {{"payload", payload}}, "splashscreen");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(a.value.is_null());
  // The splash is gone before main is shown. "destroy" right after "close" means the close handler
  // let the window go.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"close splashscreen", "destroy splashscreen", "show main", "focus main"}));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"splash-payload-ready"}));
  // `events` is the raw list, while `event_names` leaves out names starting with "plugin:", so
  // this also needs the hand-off's event to be the very first one.
  EXPECT_EQ(events[0].payload, read_splash_payload(payload));
  EXPECT_TRUE(events[0].target.empty()) << "to every window";
  EXPECT_TRUE(exit_requests().empty()) << "the splash's close is the hand-off, not the end";

  host::Answer first = call("consume_splash_payload");
  // Taking the payload empties the store: a second take still succeeds, with null.
  host::Answer second = call("consume_splash_payload");
  EXPECT_EQ(first.value, read_splash_payload(payload));
  EXPECT_TRUE(second.ok);
  EXPECT_TRUE(second.value.is_null());
}

TEST_F(ShellTest, AHandOffWithoutPayloadAnnouncesNothingAndStillShowsMain) {
  install();
  host::Answer a = call("splash_done", Json::object(), "splashscreen");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(windows.is_visible("main"));
  EXPECT_TRUE(call("consume_splash_payload").value.is_null());
}

TEST_F(ShellTest, ASecondHandOffAnswersTheMissingSplashAndLeavesMainAlone) {
  install();
  ASSERT_TRUE(call("splash_done", {{"payload", nullptr}}, "splashscreen").ok);
  windows.calls.clear();
  // The payload itself is valid, so the refusal comes from the missing splash, which is noticed
  // before main is shown or focused again.
  host::Answer again = call("splash_done", {{"payload", {{"projects", Json::array()}}}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, Json("window 'splashscreen' not found"));
  EXPECT_TRUE(windows.calls.empty()) << "main keeps the geometry the user gave it";
  EXPECT_TRUE(exit_requests().empty());
}

TEST_F(ShellTest, TheSplashClosedFromTheDesktopDuringTheHandOffStillLeavesMainOnScreen) {
  install();
  // splash_done has set the flag; the desktop's close comes before its window work runs.
  *app.states().try_get<SplashState>()->handed_off.lock() = true;
  // With the flag set, closing the splash must not count as the user leaving, hence no exit
  // request below.
  windows.request_close("splashscreen");
  EXPECT_FALSE(windows.exists("splashscreen"));
  // The call still reports the missing splash, but main has to be visible by the time it throws.
  EXPECT_THROW(hand_off_windows(app, windows), host::WindowError);
  EXPECT_TRUE(windows.is_visible("main"));
  EXPECT_TRUE(exit_requests().empty());
}

TEST_F(ShellTest, ABadPayloadIsRefusedBeforeAnythingChanges) {
  install();
  host::Answer a = call("splash_done", {{"payload", {{"projects", Json::array()}, {"currentUser", {{"name", "Ana"}}}}}}, "splashscreen");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("invalid args `payload` for command `splash_done`: missing field `email`"));
  // The arguments are read before the flag is set, so the splash can call again with a corrected
  // payload.
  EXPECT_FALSE(splash_handed_off(app));
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(ShellTest, WithoutWindowsTheHandOffAnswersNotFound) {
  // velmaris-cli: no desktop installed. The payload is kept all the same.
  host::Answer a = call("splash_done", {{"payload", {{"projects", Json::array()}}}}, "");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("window 'splashscreen' not found"));
  // Unlike a bad payload, a missing window is found only after the flag and the payload are
  // stored.
  EXPECT_TRUE(splash_handed_off(app));
  EXPECT_EQ(call("consume_splash_payload").value, (Json{{"projects", Json::array()}, {"currentUser", nullptr}}));
}

TEST_F(ShellTest, CommandsRunInTheirModes) {
  EXPECT_EQ(app.commands().find("splash_done")->mode, host::Mode::Async);
  EXPECT_EQ(app.commands().find("consume_splash_payload")->mode, host::Mode::Sync);
}

}  // namespace
}  // namespace vm::shell::testing
