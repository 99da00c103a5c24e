/*
 * Sends show_splashscreen_window through the text dispatcher and checks its answer, its printed
 * line and the ordered calls it makes on a fake window layer. The fixture registers the commands
 * in a context of its own, and each test that runs the command first chooses what
 * set_running_windows points to. That pointer is shared beyond the fixture, so it is cleared after
 * every test.
 */
#include <gtest/gtest.h>

#include "velmaris/host/commands.hpp"
#include "velmaris/host/window.hpp"
#include "shell/window/window_commands.hpp"

namespace vm::shell {
namespace {

using host::Answer;

// Records what the command asks of the windows; `refuse` makes show() fail like the window system.
class FakeWindows : public host::Windows {
 public:
  std::vector<std::string> present{"main", "splashscreen"};
  std::vector<std::string> calls;
  bool refuse = false;

  // Existence follows the present list, so a test makes a window disappear by editing that list.
  bool exists(std::string_view l) const override { return std::find(present.begin(), present.end(), l) != present.end(); }
  std::vector<std::string> labels() const override { return present; }
  bool is_visible(std::string_view) const override { return false; }
  void show(std::string_view l) override {
    // Thrown before anything is recorded: a refused show leaves calls empty, so any entry found
    // afterwards comes from a later step.
    if (refuse) throw host::WindowError("cannot map the window");
    calls.push_back("show " + std::string(l));
  }
  void hide(std::string_view l) override { calls.push_back("hide " + std::string(l)); }
  void focus(std::string_view l) override { calls.push_back("focus " + std::string(l)); }
  void request_close(std::string_view l) override { calls.push_back("close " + std::string(l)); }
  void destroy(std::string_view l) override { calls.push_back("destroy " + std::string(l)); }
  void set_close_handler(CloseHandler) override {}
  void on_destroyed(std::string_view, std::function<void()>) override {}
};

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override { register_window_commands(app.commands()); }
  // The fake is a member of the fixture and dies with it; without this reset the global pointer
  // would dangle into the next test.
  void TearDown() override { host::set_running_windows(nullptr); }

  Answer call(const char* args = "{}") {
    // Starts as a failure with a null value, so a missing answer cannot pass for success.
    Answer out{false, Json()};
    bool answered = false;
    // The callback writes to locals of this function by reference, which is only valid because the
    // command answers before dispatch_text returns.
    host::dispatch_text(app, "show_splashscreen_window", args, host::CallOrigin{"splashscreen", true}, [&](Answer a) {
      out = std::move(a);
      answered = true;
    });
    EXPECT_TRUE(answered) << "a synchronous command answers before dispatch returns";
    return out;
  }

  host::AppContext app{1, 1};
  FakeWindows windows;
};

TEST_F(WindowCommands, ShowsAndFocusesTheSplashWindow) {
  host::set_running_windows(&windows);
  testing::internal::CaptureStdout();
  Answer a = call();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  // The order matters as well as the content: show has to come before focus.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"show splashscreen", "focus splashscreen"}));
  EXPECT_EQ(printed, "[splash-boot] show_splashscreen_window invoked\n");
}

TEST_F(WindowCommands, AnswersNotFoundWithoutTheSplashWindow) {
  // No window layer at all (headless), and a window layer whose splash window is gone.
  for (bool with_windows : {false, true}) {
    // Only the second pass consults this list; in the first there is no window layer to ask, yet
    // both must give the same answer.
    windows.present = {"main"};
    host::set_running_windows(with_windows ? &windows : nullptr);
    testing::internal::CaptureStdout();
    Answer a = call();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[splash-boot] show_splashscreen_window invoked\n");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json("window 'splashscreen' not found"));
    EXPECT_TRUE(windows.calls.empty());
  }
}

TEST_F(WindowCommands, AnswersTheWindowSystemsRefusal) {
  windows.refuse = true;
  host::set_running_windows(&windows);
  testing::internal::CaptureStdout();
  Answer a = call();
  // The text is not needed here, but the capture must be ended because GoogleTest allows one
  // stdout capture at a time.
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("cannot map the window"));
  EXPECT_TRUE(windows.calls.empty()) << "no focus after a failed show";
}

TEST_F(WindowCommands, IsSynchronous) {
  const host::CommandEntry* entry = app.commands().find("show_splashscreen_window");
  ASSERT_NE(entry, nullptr);
  // The call helper above depends on this mode, since it does not wait for a later answer.
  EXPECT_EQ(entry->mode, host::Mode::Sync);
  EXPECT_FALSE(entry->raw_body);
}

}  // namespace
}  // namespace vm::shell
