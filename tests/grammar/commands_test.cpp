// The grammar commands as the interface calls them: their modes and argument texts, a check and
// the status through the dispatcher, and the server stopped when closing ends the program.
#include <gtest/gtest.h>

#include <future>

#include "engines/grammar/commands.hpp"
#include "engines/grammar/server.hpp"
#include "grammar_fixture.hpp"
#include "shell/window/window_lifecycle.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::grammar {
namespace {

// Drives the grammar commands through the host dispatcher and compares their answers, error texts
// included. GrammarApp builds an app context, sets up the window lifecycle and the grammar state,
// then registers the commands; its call method turns the answer callback into a blocking return.
// The second test makes its GrammarHome before the app, so the data folder is in place while the
// app lives and is removed after it.
struct GrammarApp {
  host::AppContext app{4, 8};
  std::shared_ptr<shell::WindowLifecycle> lifecycle;
  GrammarApp() {
    shell::manage_lifecycle_state(app.states());
    lifecycle = app.states().try_get<shell::WindowLifecycle>();
    manage_grammar_state(app.states());
    register_grammar_commands(app.commands());
  }
  host::Answer call(const std::string& name, Json args) {
    // The callback shares ownership of the promise, so the promise lives as long as either side
    // needs it. get() blocks with no time limit: a command that gave no answer would hang the
    // test.
    auto p = std::make_shared<std::promise<host::Answer>>();
    host::dispatch(app, name, std::move(args), {}, "main", [p](host::Answer a) { p->set_value(std::move(a)); });
    return p->get_future().get();
  }
};

TEST(GrammarCommands, ModesAndArgumentTexts) {
  GrammarApp g;
  for (const auto& [name, mode] : std::vector<std::pair<std::string, host::Mode>>{
           {"grammar_stop", host::Mode::Sync},
           {"grammar_check", host::Mode::Async},
           {"grammar_runtime_status", host::Mode::Async},
           {"grammar_ensure_runtime", host::Mode::Async}}) {
    const auto* entry = g.app.commands().find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->mode, mode) << name;
  }
  struct Case {
    Json args;
    std::string error;
  };
  // No runtime is installed here, so these calls must fail on their arguments. A wrong type is
  // reported with the value found as well as the type wanted.
  const std::vector<Case> cases{
      {Json{{"disabledRules", Json::array()}}, "command grammar_check missing required key text"},
      {Json{{"text", "a"}}, "command grammar_check missing required key disabledRules"},
      {Json{{"text", "a"}, {"disabledRules", "A"}},
       "invalid args `disabledRules` for command `grammar_check`: invalid type: string \"A\", expected a sequence"},
      {Json{{"text", "a"}, {"disabledRules", Json::array({"A", 3})}},
       "invalid args `disabledRules` for command `grammar_check`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    const host::Answer a = g.call("grammar_check", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
  }
  const host::Answer stop = g.call("grammar_stop", Json::object());
  EXPECT_TRUE(stop.ok);
  EXPECT_TRUE(stop.value.is_null());
}

TEST(GrammarCommands, CheckStatusAndTheStopBeforeExit) {
  test::GrammarHome home;
  home.install();
  GrammarApp g;
  const host::Answer check =
      g.call("grammar_check", Json{{"text", "Ils mange."}, {"disabledRules", Json::array({"R1", "R2"})}});
  ASSERT_TRUE(check.ok) << check.value.dump();
  ASSERT_TRUE(check.value.is_string());
  EXPECT_NE(check.value.get<std::string>().find("\"FAKE_AGREEMENT\""), std::string::npos);
  // The last form is the check's own, after the warm-up; the comma between the two rules arrives
  // as %2C.
  EXPECT_EQ(home.record("form ").back(), "language=fr&text=Ils+mange.&disabledRules=R1%2CR2");

  const host::Answer status = g.call("grammar_runtime_status", Json::object());
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(to_compact(status.value), R"({"installed":true,"running":true,"neededVariant":"linux-x64","neededBytes":0})");

  // Read while the server runs: the pid is needed later to see that the process itself is gone,
  // whatever the status says.
  const pid_t pid = *g.app.states().try_get<GrammarServer>()->server_pid();
  g.lifecycle->end_program();  // what closing the main window does last
  EXPECT_TRUE(test::eventually([&] { return test::process_ended(pid); }));
  // Stopping leaves the files alone: installed stays true while running turns false.
  EXPECT_EQ(to_compact(g.call("grammar_runtime_status", Json::object()).value),
            R"({"installed":true,"running":false,"neededVariant":"linux-x64","neededBytes":0})");
}

}  // namespace
}  // namespace vm::grammar
