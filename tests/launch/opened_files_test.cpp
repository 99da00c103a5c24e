#include "launch/opened_files.hpp"

#include "launch/deep_links.hpp"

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
  launch::handle_second_launch(app, {"prog", dir + "/A.REZERU", "velmaris://invite/x"}, [&] { ++focused; });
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

TEST(DeepLinkSummary, KeepsOnlySchemeAndHost) {
  EXPECT_EQ(launch::deep_link_summary({"velmaris://example/some/path?x=1"}), "1 URL(s) [velmaris://example]");
  EXPECT_EQ(launch::deep_link_summary({}), "0 URL(s) []");
  EXPECT_EQ(launch::deep_link_summary({"velmaris:foo"}), "1 URL(s) [velmaris://]");
  EXPECT_EQ(launch::deep_link_summary({"velmaris://user:secret@auth:8080/cb?token=t", "velmaris://invite"}),
            "2 URL(s) [velmaris://auth, velmaris://invite]");
}

}  // namespace
