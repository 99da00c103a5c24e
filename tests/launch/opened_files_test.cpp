#include "shell/launch/opened_files.hpp"

#include "shell/launch/deep_links.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "velmaris/host/instance.hpp"
#include "velmaris/host/plugins.hpp"

namespace fs = std::filesystem;
using namespace vm;

namespace {

class OpenedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm-launch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    for (const char* f : {"A.REZERU", "b.zododaraz", "x.Zododaraz", ".rezeru", "x.rezeru.bak", "e.txt"}) std::ofstream(dir + "/" + f) << "{}";
    fs::create_directory(dir + "/d.rezeru");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_F(OpenedFiles, OnlyExistingProjectFilesPassTheFilterInOrder) {
  std::vector<std::string> args = {"prog", dir + "/A.REZERU", dir + "/b.zododaraz", dir + "/c.rezeru", dir + "/d.rezeru",
                                   dir + "/e.txt", dir + "/.rezeru", dir + "/x.rezeru.bak", dir + "/x.Zododaraz"};
  EXPECT_EQ(launch::extract_project_files_from_args(args),
            (std::vector<std::string>{dir + "/A.REZERU", dir + "/b.zododaraz", dir + "/x.Zododaraz"}));
  EXPECT_TRUE(launch::extract_project_files_from_args({dir + "/A.REZERU"}).empty());  // the program itself
}

TEST_F(OpenedFiles, ASecondLaunchQueuesAnnouncesAndFocuses) {
  host::AppContext app;
  host::register_host_plugins(app);
  launch::manage_launch_state(app.states());
  launch::register_launch_commands(app.commands());
  std::vector<host::Event> events;
  app.events().add_sink([&](const host::Event& e) { events.push_back(e); });
  int focused = 0;
  launch::handle_second_launch(app, {"prog", dir + "/A.REZERU", "velmaris://invite/x"}, "/elsewhere", [&] { ++focused; });
  EXPECT_EQ(focused, 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "deep-link://new-url");
  EXPECT_EQ(events[1].name, "open-project-file");
  EXPECT_EQ(events[1].payload, (Json{{"path", dir + "/A.REZERU"}}));
  auto consume = [&] {
    std::promise<host::Answer> p;
    auto f = p.get_future();
    host::dispatch(app, "consume_pending_open_files", Json::object(), {}, "main", [&](host::Answer a) { p.set_value(a); });
    return f.get().value;
  };
  EXPECT_EQ(consume(), Json::array({dir + "/A.REZERU"}));
  EXPECT_EQ(consume(), Json::array());
}

TEST_F(OpenedFiles, RelativePathsNameFilesOfTheFolderTheLaunchStartedIn) {
  // The running instance works elsewhere: the later launch's folder decides what "A.REZERU" is.
  fs::create_directory(dir + "/other");
  std::ofstream(dir + "/other/A.REZERU") << "{}";
  std::vector<std::string> args = {"prog", "A.REZERU", "./b.zododaraz", "other/../x.Zododaraz", dir + "/other/A.REZERU", "c.rezeru"};
  EXPECT_EQ(launch::project_files_of_launch(args, dir),
            (std::vector<std::string>{dir + "/A.REZERU", dir + "/b.zododaraz", dir + "/other/../x.Zododaraz",
                                      dir + "/other/A.REZERU"}));
  EXPECT_EQ(launch::project_files_of_launch(args, dir + "/other"),
            (std::vector<std::string>{dir + "/other/A.REZERU", dir + "/other/A.REZERU"}));
  // Without the launch's folder a relative path names nothing for sure: it is dropped.
  EXPECT_EQ(launch::project_files_of_launch(args, ""), (std::vector<std::string>{dir + "/other/A.REZERU"}));

  host::AppContext app;
  host::register_host_plugins(app);
  launch::manage_launch_state(app.states());
  std::vector<host::Event> events;
  app.events().add_sink([&](const host::Event& e) { events.push_back(e); });
  launch::handle_second_launch(app, {"prog", "A.REZERU"}, dir + "/other", nullptr);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (Json{{"path", dir + "/other/A.REZERU"}}));
}

TEST_F(OpenedFiles, TheFirstLaunchQueuesItsFilesAsAbsolutePathsWithoutAnyEvent) {
  host::AppContext app;
  launch::manage_launch_state(app.states());
  std::vector<host::Event> events;
  app.events().add_sink([&](const host::Event& e) { events.push_back(e); });
  fs::path before = fs::current_path();
  fs::current_path(dir);
  launch::queue_first_launch_files(app, {"prog", "b.zododaraz", "--flag", "missing.rezeru", dir + "/A.REZERU"});
  fs::current_path(before);
  EXPECT_TRUE(events.empty());
  auto state = app.states().try_get<launch::PendingOpenState>();
  EXPECT_EQ(state->paths, (std::vector<std::string>{dir + "/b.zododaraz", dir + "/A.REZERU"}));
}

TEST(DeepLinkSummary, KeepsOnlySchemeAndHost) {
  EXPECT_EQ(launch::deep_link_summary({"velmaris://example/some/path?x=1"}), "1 URL(s) [velmaris://example]");
  EXPECT_EQ(launch::deep_link_summary({}), "0 URL(s) []");
  EXPECT_EQ(launch::deep_link_summary({"velmaris:foo"}), "1 URL(s) [velmaris://]");
  EXPECT_EQ(launch::deep_link_summary({"velmaris://user:secret@auth:8080/cb?token=t", "velmaris://invite"}),
            "2 URL(s) [velmaris://auth, velmaris://invite]");
  // A token placed as the host is redacted as written, before the host is lower-cased.
  EXPECT_EQ(launch::deep_link_summary({"velmaris://eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln/cb",
                                       "velmaris://user@eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln:8080?x=1"}),
            "2 URL(s) [velmaris://***jwt***, velmaris://***jwt***]");
}

}  // namespace
