// Single instance, deep links and window state, with a second process for the hand-over and a
// stand-in for the windows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "host_test_support.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/plugins.hpp"

using namespace vm::host;
using vm::Json;

namespace {

// Points XDG_RUNTIME_DIR at a folder under the test's root, so that the instance socket is created
// there and not in the user's session. The single-instance tests fork a child as the first
// instance, wait for its socket file, then hand over to it from this process or from a death-test
// child. The deep-link and window-state tests stay in one process: they call plug-in commands on
// an AppContext and check the events, files and window commands that result.
class InstancePlugins : public vm::host::testing::AppFolders {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines below need root.
    AppFolders::SetUp();
    std::filesystem::create_directories(root + "/run");
    ::chmod((root + "/run").c_str(), 0700);
    save("XDG_RUNTIME_DIR", root + "/run");
  }
};

TEST_F(InstancePlugins, ASecondLaunchHandsItsArgumentsToTheFirstAndExitsZero) {
  // The "fast" style forks and runs the statement directly. The "threadsafe" style would run this
  // test again from its start in the child, and so fork another first instance.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string got = root + "/got.json";
  pid_t first = ::fork();
  if (first == 0) {
    // Runs in the forked child when a hand-over arrives. It writes the file before ending with 0,
    // so the parent can read it once waitpid returns. _Exit also keeps the child from going on
    // into the parent's test clean-up.
    enable_single_instance([got](const std::vector<std::string>& args, const std::string& cwd) {
      Json j{{"args", args}, {"cwd", cwd}};
      write(got, vm::to_compact(j));
      std::_Exit(0);
    });
    auto* app = new AppContext(1, 1);
    app->plugins().add(*app, make_single_instance_plugin());
    app->plugins().run_setups(*app);
    // Status 1 means that no hand-over came within 20 seconds.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(1);
  }
  // The child inherited the same environment, so both processes work out the same path.
  std::string socket = single_instance_socket_path();
  // Waits up to 500 x 10 ms, that is 5 seconds, for the child to create its socket.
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
  // The handler is the child's only way to status 0, so this also proves that it ran.
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Json received = vm::parse_json_strict(read(got));
  // The launch was forked from this process and shares its working folder.
  EXPECT_EQ(received["cwd"], std::filesystem::current_path().string());
  ASSERT_FALSE(received["args"].empty());
  // No arguments were passed in above: these are the process's own, starting with the test
  // program.
  EXPECT_NE(received["args"][0].get<std::string>().find("test_host"), std::string::npos);
}

// A first instance in a child process that reports each hand-over ("args <json>") and each log
// line ("log <text>") through a pipe, one line each.
class FirstInstance {
 public:
  // Forks. The child stays inside the constructor until it exits or is killed; only the parent
  // returns from it, holding the read end of the pipe.
  FirstInstance() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int out = fds[1];
      // Each line goes out in a single write, which a pipe keeps in one piece up to PIPE_BUF
      // bytes, so short lines from different threads do not mix.
      auto say = [out](const std::string& line) {
        std::string l = line + "\n";
        (void)!::write(out, l.data(), l.size());
      };
      // Installed before the set-up, so that what the set-up logs is reported too.
      vm::set_log_sink([say](vm::LogLevel, std::string_view, std::string_view m) { say("log " + std::string(m)); });
      enable_single_instance([say](const std::vector<std::string>& args, const std::string&) {
        say("args " + vm::to_compact(Json(args)));
      });
      auto* app = new AppContext(1, 1);
      app->plugins().add(*app, make_single_instance_plugin());
      app->plugins().run_setups(*app);
      // Bounds the child's life in case the parent dies before its destructor can kill it.
      std::this_thread::sleep_for(std::chrono::seconds(120));
      std::_Exit(1);
    }
    ::close(fds[1]);
    // The parent has closed its copy of the write end; otherwise read would not see the end of the
    // pipe when the child goes.
    in_ = fds[0];
  }
  // The child may still be sleeping, so it is killed, then waited for so that no zombie is left.
  ~FirstInstance() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(in_);
  }
  // The next reported line starting with `prefix`, or "" when none came within the time-out.
  std::string next(const std::string& prefix, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    // One deadline for the whole call: lines with another prefix do not extend the wait.
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl;
      // Lines already buffered come first. Those with another prefix are dropped for good, so
      // waiting for "args " loses any "log " line ahead of it; ask in the order in which lines are
      // expected.
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{in_, POLLIN, 0};
      // A time-out or an interrupted poll goes round again, where the remaining time decides.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(in_, buf, sizeof buf);
      // End of the pipe or a read error: the child can report nothing more.
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  // Bytes read but not yet returned, including an unfinished last line, kept from one call of next
  // to the following one.
  std::string buffer_;
};

// Opens a bare connection and sends nothing. The caller closes the descriptor; -1 means that the
// connection failed.
int connect_to(const std::string& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copying one byte less than the zeroed array holds keeps the path terminated; a longer path
  // would be cut.
  std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(InstancePlugins, IdleConnectionsDoNotHoldAHandOverBackAndOversizedOnesAreRefused) {
  FirstInstance first;
  std::string socket = single_instance_socket_path();
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(socket));

  // Nine connections that never say anything, each held open by the first instance for its
  // read time-out; a launch after them is still taken at once (well within the time-out the
  // idle ones would add up to if they were served one after the other).
  std::vector<int> idle;
  for (int i = 0; i < 9; ++i) {
    int fd = connect_to(socket);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  HandOver handed = hand_over_to_running_instance(socket, {"velmaris", "/tmp/a.rezeru"}, "/tmp");
  EXPECT_EQ(handed.result, HandOver::Delivered) << handed.reason;
  // FirstInstance reports the arguments without the folder, so "/tmp" does not show up here.
  EXPECT_EQ(first.next("args ", std::chrono::seconds(20)), R"(["velmaris","/tmp/a.rezeru"])");

  // A hand-over above 1 MiB: refused by the later launch itself, which ends with status 1 and
  // says why; the first instance is not handed anything.
  std::string huge(1 << 20, 'a');
  GTEST_FLAG_SET(death_test_style, "fast");
  // huge alone is 1 << 20 = 1048576 bytes, exactly the limit, so the JSON around it takes the
  // message over.
  EXPECT_EXIT(hand_over_or_exit(socket, {"velmaris", huge}, "/tmp"), ::testing::ExitedWithCode(1),
              "ce lancement : arguments trop volumineux");
  // A client that sends one anyway is refused and logged, and nothing reaches the handler.
  int raw = connect_to(socket);
  ASSERT_GE(raw, 0);
  // 10 bytes before huge, 13 after it and the line end make 1048600 bytes, 24 over the limit.
  std::string line = "{\"args\":[\"" + huge + "\"],\"cwd\":\"/\"}\n";
  size_t at = 0;
  while (at < line.size()) {
    // send may take only part of the data, hence the loop. The other side may close midway:
    // MSG_NOSIGNAL turns the SIGPIPE that would kill the test into an error, which just ends the
    // loop.
    ssize_t n = ::send(raw, line.data() + at, line.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  EXPECT_EQ(first.next("log [single-instance] hand-over refused: "), "larger than 1048576 bytes");
  ::close(raw);
  // The instance still serves after a refusal, with the nine idle connections not yet closed on
  // this side.
  EXPECT_EQ(hand_over_to_running_instance(socket, {"velmaris", "b"}, "/tmp").result, HandOver::Delivered);
  // If the oversized message had reached the handler after the refusal was logged, its line would
  // come up here instead of "b".
  EXPECT_EQ(first.next("args "), R"(["velmaris","b"])");

  // A launch whose instance answers nothing: not delivered, status 1 (a stand-in that accepts
  // and stays silent).
  std::string mute_path = root + "/run/mute.sock";
  int mute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, mute_path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening starts before the thread, so the connection below can queue even if accept has not
  // been called yet.
  ASSERT_EQ(::listen(mute, 4), 0);
  // Reads the request up to its line end, then closes without a reply, so the sender gets its
  // message out but no answer.
  std::thread closer([mute] {
    int c = ::accept(mute, nullptr, nullptr);
    std::string got;
    char buf[256];
    ssize_t n;
    while (c >= 0 && got.find('\n') == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0)
      got.append(buf, static_cast<size_t>(n));
    if (c >= 0) ::close(c);
  });
  EXPECT_EQ(hand_over_to_running_instance(mute_path, {"velmaris"}, "/tmp").result, HandOver::Refused);
  // Joined before mute is closed, because the thread accepts on that descriptor.
  closer.join();
  ::close(mute);
  for (int fd : idle) ::close(fd);
}

TEST_F(InstancePlugins, TheSocketFolderIsPrivateAndFallsBackToTheTemporaryFolder) {
  EXPECT_EQ(single_instance_socket_path(), root + "/run/app.velmaris/instance.sock");
  save("XDG_RUNTIME_DIR", root + "/missing");
  // The user id in the name keeps users apart in a shared temporary folder.
  std::string fallback = root + "/tmp/app.velmaris-" + std::to_string(::getuid());
  // This call also leaves the folder in place, which the chmod below relies on.
  EXPECT_EQ(single_instance_socket_path(), fallback + "/instance.sock");
  ::chmod(fallback.c_str(), 0755);  // open to others: refused, and the plug-in stands aside
  EXPECT_THROW(single_instance_socket_path(), std::runtime_error);
  GTEST_FLAG_SET(death_test_style, "fast");  // the switch stays on in the child only
  // Status 0 needs both that run_setups returned and that no socket was created; the pattern is
  // matched against the child's standard error.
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
  // Nothing here counts: the program name, a file path, another scheme, and "velmaris" without
  // "://".
  EXPECT_FALSE(handle_deep_link_args(app, {"velmaris", "/tmp/a.rezeru", "https://example.org", "velmaris"}));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(handle_deep_link_args(app, {"velmaris://not-the-program", "/tmp/a.rezeru", "VELMARIS://auth/cb?code=1", "velmaris://second"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "deep-link://new-url");
  // The link keeps the spelling it came with, capitals included.
  EXPECT_EQ(events[0].payload, Json::array({"VELMARIS://auth/cb?code=1"}));
  EXPECT_EQ(vm::host::testing::call(app, "plugin:deep-link|get_current", Json::object()).value, Json::array({"VELMARIS://auth/cb?code=1"}));
}

TEST_F(InstancePlugins, DeepLinkRegistrationWritesADesktopEntry) {
  if (!std::filesystem::exists("/usr/bin/xdg-mime")) GTEST_SKIP() << "xdg-mime missing";
  AppContext app;
  register_host_plugins(app);
  register_deep_link_schemes(app);
  // The entry is named after the running program, test_host.
  std::string entry = read(root + "/data/applications/test_host-handler.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmaris;"), std::string::npos) << entry;
  // The quote after the path shows that the command is quoted; %u is where the desktop puts the
  // URL.
  EXPECT_NE(entry.find("/test_host\" %u"), std::string::npos) << entry;
  EXPECT_NE(read(root + "/config/mimeapps.list").find("x-scheme-handler/velmaris=test_host-handler.desktop"), std::string::npos);
}

// Windows that report a fixed state and record what is applied to them.
class FakeWindows : public WindowControls {
 public:
  // Lists the splash window as well, so leaving it out has to be the plug-in's doing. "state"
  // answers the same for each label, and commands not handled here get null.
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
  // Visibility and decorations are reported but not saved, and the splash window has no entry.
  EXPECT_EQ(vm::to_compact(saved), R"({"main":{"width":1000,"height":600,"x":10,"y":20,"maximized":false,"fullscreen":false}})");
  // Maximised: the flag changes, the normal geometry stays.
  windows->state["maximized"] = true;
  // 1920 stands for the width while maximised; the saved width must stay 1000 so that leaving that
  // state can bring the old size back.
  windows->state["width"] = 1920;
  EXPECT_TRUE(vm::host::testing::call(app, "plugin:window-state|save_window_state", Json::object()).ok);
  saved = vm::parse_json_strict(read(window_state_file()));
  EXPECT_EQ(saved["main"]["width"], 1000);
  EXPECT_EQ(saved["main"]["maximized"], true);

  EXPECT_TRUE(restore_window_state(app, "main", WindowStateOptions{}.flags));
  // Refused without touching the window: the list of applied states still has one entry below.
  EXPECT_FALSE(restore_window_state(app, "splashscreen", WindowStateOptions{}.flags));
  ASSERT_EQ(windows->applied.size(), 1u);
  EXPECT_EQ(windows->applied[0].first, "main");
  EXPECT_EQ(vm::to_compact(windows->applied[0].second), R"({"width":1000,"height":600,"x":10,"y":20,"maximized":true,"fullscreen":false})");
  // Only the size.
  EXPECT_TRUE(restore_window_state(app, "main", kStateSize));
  // With the size flag alone, position, maximised and fullscreen are left out of what is applied.
  EXPECT_EQ(vm::to_compact(windows->applied[1].second), R"({"width":1000,"height":600})");

  // A hidden window (main before the splash hand-off) keeps what was saved of it.
  windows->state = Json{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}, {"maximized", false},
                        {"fullscreen", false}, {"visible", false}, {"decorated", true}};
  // The splash window's request saves main too, but main is now hidden: its reported 1280 and
  // false do not replace the saved 1000 and true.
  app.events().emit_to("splashscreen", "velmaris://close-requested", nullptr);
  saved = vm::parse_json_strict(read(window_state_file()));
  EXPECT_EQ(saved["main"]["width"], 1000);
  EXPECT_EQ(saved["main"]["maximized"], true);
}

}  // namespace
