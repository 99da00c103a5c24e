/*
 * Registers the separation commands in a host context and calls them by name with JSON arguments,
 * as a front end would. Answers are checked for their shape and error texts, while the effect of
 * pause, resume and cancel is read back from the state objects the context holds.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "engines/local_separation/mod.hpp"
#include "engines/local_separation/state.hpp"
#include "support.hpp"

namespace vm::local_separation {
namespace {

using test::Engines;

struct Commands : ::testing::Test {
  // Declared before app, so it is destroyed after it; the configuration function registered in
  // SetUp reads it through this.
  Engines e;
  host::AppContext app;
  void SetUp() override {
    register_local_separation_commands(app.commands(), [this] { return e.config(); });
    manage_local_separation_state(app.states());
  }
  // Turns the callback into a return value. The initial answer is a failure, so a command that
  // never replies does not pass for a success.
  host::Answer call(const std::string& name, const std::string& args) {
    std::mutex m;
    host::Answer answer{false, Json()};
    host::dispatch(app, name, parse_json_strict(args), {}, "main", [&](host::Answer a) {
      std::lock_guard l(m);
      answer = std::move(a);
    });
    // The callback refers to locals of this function, so the work has to finish before they go out
    // of scope.
    app.runtime().join();
    std::lock_guard l(m);
    return answer;
  }
};

TEST_F(Commands, EveryCommandIsAsynchronousAndReadsItsArguments) {
  for (const char* name : {"local_sep_resume_download", "local_sep_pause_download", "local_sep_ensure_assets",
                           "cancel_local_separation", "start_local_separation", "local_sep_cleanup_orphans",
                           "local_sep_upgrade_runtime_cuda", "local_sep_runtime_status", "local_sep_ensure_runtime",
                           "local_sep_model_sample_rate", "local_sep_ensure_model", "local_sep_list_catalog",
                           "local_sep_list_pipelines", "local_sep_list_models", "local_sep_detect_hardware"}) {
    const auto* entry = app.commands().find(name);
    ASSERT_TRUE(entry) << name;
    EXPECT_EQ(entry->mode, host::Mode::Async) << name;
  }
  call("local_sep_pause_download", "{}");
  EXPECT_TRUE(app.states().try_get<LocalSepPause>()->flag.load());
  call("local_sep_resume_download", "{}");
  EXPECT_FALSE(app.states().try_get<LocalSepPause>()->flag.load());
  // A string where a list is expected: the error names both the argument and the command.
  const auto bad = call("local_sep_ensure_assets", R"({"modelIds":"a"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.get<std::string>().rfind("invalid args `modelIds` for command `local_sep_ensure_assets`: ", 0), 0u);
  e.publish_catalog(Json::array({e.model("a", "1", "A")}), Json::array({Json{{"id", "p"}, {"displayName", "P"},
                                                                             {"steps", Json::array()}}}));
  const auto catalog = call("local_sep_list_catalog", "{}");
  ASSERT_TRUE(catalog.ok) << catalog.value.dump();
  EXPECT_EQ(catalog.value["pipelines"][0]["modelIds"], Json::array());
  EXPECT_EQ(catalog.value["models"][0]["installed"], false);
  // Cancelling with no separation running still succeeds and leaves the flag raised.
  const auto none = call("cancel_local_separation", "{}");
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(app.states().try_get<LocalSepCancel>()->flag.load());
  EXPECT_EQ(call("local_sep_cleanup_orphans", R"({"keepIds":["a"]})").value, 0);
  // A failed command carries its error text in value, the same field as a result.
  EXPECT_EQ(call("local_sep_model_sample_rate", R"({"modelId":"a"})").value.get<std::string>().rfind("read yaml: ", 0), 0u);
  EXPECT_EQ(call("local_sep_detect_hardware", "{}").value, Json::parse(R"({"hasNvidia":false,"hasOtherGpu":false})"));
}

}  // namespace
}  // namespace vm::local_separation
