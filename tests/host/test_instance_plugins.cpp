// Single instance, deep links and window state, with a second process for the hand-over and a
// stand-in for the windows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host_test_support.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/plugins.hpp"

using namespace vm::host;
using vm::Json;

namespace {

class InstancePlugins : public vm::host::testing::AppFolders {
 protected:
  void SetUp() override {
    AppFolders::SetUp();
    std::filesystem::create_directories(root + "/run");
    ::chmod((root + "/run").c_str(), 0700);
    save("XDG_RUNTIME_DIR", root + "/run");
  }
};

TEST_F(InstancePlugins, ASecondLaunchHandsItsArgumentsToTheFirstAndExitsZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string got = root + "/got.json";
  pid_t first = ::fork();
  if (first == 0) {
    enable_single_instance([got](const std::vector<std::string>& args, const std::string& cwd) {
      Json j{{"args", args}, {"cwd", cwd}};
      write(got, vm::to_compact(j));
      std::_Exit(0);
    });
    auto* app = new AppContext(1, 1);
    app->plugins().add(*app, make_single_instance_plugin());
    app->plugins().run_setups(*app);
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(1);
  }
  std::string socket = single_instance_socket_path();
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(socket));
  struct stat st {};
  ASSERT_EQ(::stat((root + "/run/app.velmaris").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The later launch: its set-up finds the first instance, hands over and ends with status 0.
  EXPECT_EXIT(
      {
        enable_single_instance(nullptr);
        AppContext app(1, 1);
        app.plugins().add(app, make_single_instance_plugin());
        app.plugins().run_setups(app);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "");
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Json received = vm::parse_json_strict(read(got));
  EXPECT_EQ(received["cwd"], std::filesystem::current_path().string());
  ASSERT_FALSE(received["args"].empty());
  EXPECT_NE(received["args"][0].get<std::string>().find("test_host"), std::string::npos);
}

TEST_F(InstancePlugins, TheSocketFolderIsPrivateAndFallsBackToTheTemporaryFolder) {
  EXPECT_EQ(single_instance_socket_path(), root + "/run/app.velmaris/instance.sock");
  save("XDG_RUNTIME_DIR", root + "/missing");
  std::string fallback = root + "/tmp/app.velmaris-" + std::to_string(::getuid());
  EXPECT_EQ(single_instance_socket_path(), fallback + "/instance.sock");
  ::chmod(fallback.c_str(), 0755);  // open to others: refused, and the plug-in stands aside
  EXPECT_THROW(single_instance_socket_path(), std::runtime_error);
  GTEST_FLAG_SET(death_test_style, "fast");  // the switch stays on in the child only
  EXPECT_EXIT(
      {
        enable_single_instance(nullptr);
        AppContext app(1, 1);
        app.plugins().add(app, make_single_instance_plugin());
        app.plugins().run_setups(app);
        std::_Exit(std::filesystem::exists(fallback + "/instance.sock") ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "single-instance\\] disabled: refusing the single-instance folder");
}

TEST_F(InstancePlugins, DeepLinksOfALaterLaunchBecomeCurrentAndAreEmitted) {
  AppContext app;
  register_host_plugins(app);
  std::vector<vm::host::Event> events;
  app.events().add_sink([&](const vm::host::Event& e) { events.push_back(e); });
  EXPECT_EQ(vm::host::testing::call(app, "plugin:deep-link|get_current", Json::object()).value, nullptr);
  EXPECT_FALSE(handle_deep_link_args(app, {"velmaris", "/tmp/a.rezeru", "https://example.org", "velmaris"}));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(handle_deep_link_args(app, {"velmaris://not-the-program", "/tmp/a.rezeru", "VELMARIS://auth/cb?code=1", "velmaris://second"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "deep-link://new-url");
  EXPECT_EQ(events[0].payload, Json::array({"VELMARIS://auth/cb?code=1"}));
  EXPECT_EQ(vm::host::testing::call(app, "plugin:deep-link|get_current", Json::object()).value, Json::array({"VELMARIS://auth/cb?code=1"}));
}

TEST_F(InstancePlugins, DeepLinkRegistrationWritesADesktopEntry) {
  if (!std::filesystem::exists("/usr/bin/xdg-mime")) GTEST_SKIP() << "xdg-mime missing";
  AppContext app;
  register_host_plugins(app);
  register_deep_link_schemes(app);
  std::string entry = read(root + "/data/applications/test_host-handler.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmaris;"), std::string::npos) << entry;
  EXPECT_NE(entry.find("/test_host\" %u"), std::string::npos) << entry;
  EXPECT_NE(read(root + "/config/mimeapps.list").find("x-scheme-handler/velmaris=test_host-handler.desktop"), std::string::npos);
}

// Windows that report a fixed state and record what is applied to them.
class FakeWindows : public WindowControls {
 public:
  Json window_command(const std::string& label, const std::string& command, const Json& args) override {
    if (command == "get_all_windows") return Json::array({"main", "splashscreen"});
    if (command == "state") return state;
    if (command == "apply_state") applied.push_back({label, args});
    return nullptr;
  }
  Json state{{"x", 10}, {"y", 20}, {"width", 1000}, {"height", 600}, {"maximized", false}, {"fullscreen", false},
             {"visible", true}, {"decorated", false}};
  std::vector<std::pair<std::string, Json>> applied;
};

TEST_F(InstancePlugins, WindowStateKeepsTheNormalGeometryAndNeverTheSplashWindow) {
  AppContext app;
  register_host_plugins(app);
  auto windows = std::make_shared<FakeWindows>();
  app.states().manage<WindowControls>(windows);
  app.plugins().find("window-state")->setup(app);
  EXPECT_EQ(vm::host::testing::call(app, "plugin:window-state|filename", Json::object()).value, ".window-state.json");

  // A close request saves.
  app.events().emit_to("main", "velmaris://close-requested", nullptr);
  Json saved = vm::parse_json_strict(read(window_state_file()));
  EXPECT_EQ(vm::to_compact(saved), R"({"main":{"width":1000,"height":600,"x":10,"y":20,"maximized":false,"fullscreen":false}})");
  // Maximised: the flag changes, the normal geometry stays.
  windows->state["maximized"] = true;
  windows->state["width"] = 1920;
  EXPECT_TRUE(vm::host::testing::call(app, "plugin:window-state|save_window_state", Json::object()).ok);
  saved = vm::parse_json_strict(read(window_state_file()));
  EXPECT_EQ(saved["main"]["width"], 1000);
  EXPECT_EQ(saved["main"]["maximized"], true);

  EXPECT_TRUE(restore_window_state(app, "main", WindowStateOptions{}.flags));
  EXPECT_FALSE(restore_window_state(app, "splashscreen", WindowStateOptions{}.flags));
  ASSERT_EQ(windows->applied.size(), 1u);
  EXPECT_EQ(windows->applied[0].first, "main");
  EXPECT_EQ(vm::to_compact(windows->applied[0].second), R"({"width":1000,"height":600,"x":10,"y":20,"maximized":true,"fullscreen":false})");
  // Only the size.
  EXPECT_TRUE(restore_window_state(app, "main", kStateSize));
  EXPECT_EQ(vm::to_compact(windows->applied[1].second), R"({"width":1000,"height":600})");

  // A hidden window (main before the splash hand-off) keeps what was saved of it.
  windows->state = Json{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}, {"maximized", false},
                        {"fullscreen", false}, {"visible", false}, {"decorated", true}};
  app.events().emit_to("splashscreen", "velmaris://close-requested", nullptr);
  saved = vm::parse_json_strict(read(window_state_file()));
  EXPECT_EQ(saved["main"]["width"], 1000);
  EXPECT_EQ(saved["main"]["maximized"], true);
}

}  // namespace
