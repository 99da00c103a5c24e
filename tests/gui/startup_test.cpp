#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "startup.hpp"
#include "velmaris/base/thread_name.hpp"
#include "velmaris/host/test_hooks.hpp"

namespace vm::app {
namespace {

TEST(ConfigThread, RunsWithAnEightMebibyteStackAndItsOwnName) {
  size_t stack = 0;
  std::string name;
  BigStackResult r = run_on_config_thread([&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    name = vm::os_thread_name();
  });
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.failed);
  EXPECT_GE(stack, kConfigThreadStack);
  EXPECT_EQ(name, "velmaris-config");
}

TEST(ConfigThread, AFailureStaysOnItsThreadAndIsReported) {
  BigStackResult r = run_on_config_thread([] { throw std::runtime_error("pattern does not compile"); });
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, "pattern does not compile");
}

// Only a build with the test hooks runs under WebDriver; any other says why it ignores the word.
TEST(LaunchArgs, AutomationIsTakenOutOfTheArguments) {
  const char* argv[] = {"velmaris", "/tmp/a.rezeru", "--automation", "--other"};
  ::testing::internal::CaptureStderr();
  LaunchOptions o = parse_launch_args(4, const_cast<char**>(argv));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.automation, host::kTestHooks);
  EXPECT_EQ(said.find("--automation is ignored: this build has no test hooks") != std::string::npos, !host::kTestHooks)
      << said;
  EXPECT_EQ(o.others, (std::vector<std::string>{"/tmp/a.rezeru", "--other"}));
  const char* plain[] = {"velmaris"};
  EXPECT_FALSE(parse_launch_args(1, const_cast<char**>(plain)).automation);
}

// The set-up's steps that exist, in their order: files queued before anything can ask for them,
// the proxy cache before the media server serves it, the decorations of "main" before the deep
// links, the encoder probe after them.
TEST(AppSetup, StepsRunInTheirFixedOrder) {
  std::vector<std::string> names;
  for (const SetupStep& step : app_setup_steps()) names.push_back(step.name);
  EXPECT_EQ(names, (std::vector<std::string>{"local-sep-purge", "log-capture", "queue-project-files", "crash-capture", "proxy-cache",
                                             "log-pruning", "media-server", "main-decorations", "deep-links",
                                             "hwaccel-probe", "transcription-cache-cleanup", "stem-temporaries-sweep",
                                             "discord-presence", "stale-export-sweep"}));
}

}  // namespace
}  // namespace vm::app

TEST(TestCommands, OnlyABuildWithTheTestHooksRegistersThem) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(vm::app::test_commands_enabled("1", false));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("VELMARIS_E2E_TEST_COMMANDS is ignored"), std::string::npos);
  EXPECT_TRUE(vm::app::test_commands_enabled("1", true));
  EXPECT_FALSE(vm::app::test_commands_enabled("yes", true));
  EXPECT_FALSE(vm::app::test_commands_enabled(nullptr, true));
}
