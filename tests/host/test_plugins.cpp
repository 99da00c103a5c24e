// The small plug-ins (event, log, path, app, os) and the plug-in registry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "host_test_support.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/settings.hpp"

using namespace vm::host;
using vm::Json;
using vm::host::testing::call;

namespace {

class Plugins : public vm::host::testing::AppFolders {
 protected:
  void SetUp() override {
    AppFolders::SetUp();
    register_host_plugins(app);
    sink = app.events().add_sink([this](const Event& e) {
      std::lock_guard<std::mutex> l(mutex);
      events.push_back(e);
    });
  }
  Json ok(const std::string& name, Json args = Json::object(), const std::string& window = "main") {
    Answer a = call(app, name, args, CallOrigin{window, true});
    EXPECT_TRUE(a.ok) << name << " " << args.dump() << " -> " << a.value.dump();
    return a.value;
  }
  Json err(const std::string& name, Json args) {
    Answer a = call(app, name, args);
    EXPECT_FALSE(a.ok) << name << " " << args.dump();
    return a.value;
  }
  AppContext app;
  int sink = 0;
  std::mutex mutex;
  std::vector<Event> events;
};

TEST_F(Plugins, EventsFromPagesReachTheBus) {
  ok("plugin:event|emit", Json::parse(R"({"event":"vault:request","payload":{"id":1}})"), "splashscreen");
  ok("plugin:event|emit_to", Json::parse(R"({"target":"main","event":"vault:response","payload":"x"})"));
  ok("plugin:event|emit_to", Json::parse(R"({"target":{"kind":"WebviewWindow","label":"splashscreen"},"event":"a_b/c"})"));
  ok("plugin:event|emit_to", Json::parse(R"({"target":{"kind":"Any"},"event":"all"})"));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "vault:request");
  EXPECT_EQ(vm::to_compact(events[0].payload), R"({"id":1})");
  EXPECT_EQ(events[0].target, "");
  EXPECT_EQ(events[1].target, "main");
  EXPECT_EQ(events[2].target, "splashscreen");
  EXPECT_EQ(events[2].payload, Json(nullptr));
  EXPECT_EQ(events[3].target, "");

  for (const char* bad : {"", "with space", "é", "a.b"}) {
    Json e = err("plugin:event|emit", Json{{"event", bad}});
    EXPECT_NE(e.get<std::string>().find("Event name must include only"), std::string::npos) << bad;
  }
  EXPECT_EQ(err("plugin:event|emit_to", Json{{"event", "x"}}),
            Json("command plugin:event|emit_to missing required key target"));
  EXPECT_EQ(events.size(), 4u);

  Json id1 = ok("plugin:event|listen", Json::parse(R"({"event":"splash-payload-ready","handler":3})"), "main");
  Json id2 = ok("plugin:event|listen", Json::parse(R"({"event":"vault:request","target":"main"})"), "splashscreen");
  EXPECT_NE(id1, id2);
  auto l = page_listeners(app);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].window, "splashscreen");
  EXPECT_EQ(l[1].target, "main");
  // The page's keys come from the contract file its own code and tests read.
  Json contract = vm::parse_json_strict(read(VELMARIS_IPC_CONTRACT));
  const Json& un = contract["unlisten"];
  ASSERT_EQ(un["cmd"], Json("plugin:event|unlisten"));
  Json unlisten_args = Json::object();
  unlisten_args[un["event"].get<std::string>()] = "splash-payload-ready";
  unlisten_args[un["id"].get<std::string>()] = id1;
  ok(un["cmd"].get<std::string>(), unlisten_args);
  l = page_listeners(app);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].event, "vault:request");
  const Json& li = contract["listen"];
  Json id3 = ok(li["cmd"].get<std::string>(), Json{{li["event"].get<std::string>(), "x"}});
  EXPECT_TRUE(id3.is_number_unsigned());
  EXPECT_EQ(page_listeners(app).size(), 2u);
}

TEST_F(Plugins, EveryGrantedAppCommandAnswers) {
  struct Case {
    const char* cmd;
    Json args;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"name", Json::object(), Json("Velmaris")},
      {"version", Json::object(), Json("1.10.0")},
      {"identifier", Json::object(), Json("app.velmaris")},
      {"framework_version", Json::object(), Json("1.10.0")},
      {"supports_multiple_windows", Json::object(), Json(true)},
      {"bundle_type", Json::object(), Json(nullptr)},
      {"cloud_origin", Json::object(), Json(vm::host::deployment_settings().cloud_origin)},
      {"register_listener", Json{{"event", "back-button"}, {"handler", 12}}, Json(nullptr)},
      {"remove_listener", Json{{"event", "back-button"}, {"channelId", 12}}, Json(nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(std::string("plugin:app|") + c.cmd, c.args), c.answer) << c.cmd;
  EXPECT_EQ(err("plugin:app|register_listener", Json{{"event", "back-button"}}),
            Json("command plugin:app|register_listener missing required key handler"));
}

TEST_F(Plugins, LogLevelsFromThePage) {
  struct Line {
    vm::LogLevel level;
    std::string target, message;
  };
  std::vector<Line> lines;
  std::mutex m;
  vm::set_log_sink([&](vm::LogLevel l, std::string_view t, std::string_view msg) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back({l, std::string(t), std::string(msg)});
  });
  ok("plugin:log|log", Json::parse(R"({"level":1,"message":"[boot] t","location":"/"})"));
  ok("plugin:log|log", Json::parse(R"({"level":3,"message":"[boot] i"})"));
  ok("plugin:log|log", Json::parse(R"({"level":4,"message":"[boot-error] w","location":"/splashscreen"})"));
  ok("plugin:log|log", Json::parse(R"({"level":5,"message":"e","location":null})"));
  Json bad = err("plugin:log|log", Json::parse(R"({"level":6,"message":"x"})"));
  EXPECT_EQ(err("plugin:log|log", Json::parse(R"({"level":3})")), Json("command plugin:log|log missing required key message"));
  vm::set_log_sink(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, vm::LogLevel::Trace);
  EXPECT_EQ(lines[0].message, "[boot] t (/)");
  EXPECT_EQ(lines[1].level, vm::LogLevel::Info);
  EXPECT_EQ(lines[1].message, "[boot] i");
  EXPECT_EQ(lines[2].level, vm::LogLevel::Warn);
  EXPECT_EQ(lines[2].message, "[boot-error] w (/splashscreen)");
  EXPECT_EQ(lines[3].level, vm::LogLevel::Error);
  EXPECT_NE(bad.get<std::string>().find("invalid args `level`"), std::string::npos);
}

TEST_F(Plugins, PathCommands) {
  struct Case {
    std::string cmd;
    Json args;
    Json expect;  // a string result, or {"error": true}
  };
  const Json error = Json{{"error", true}};
  const std::vector<Case> cases = {
      {"basename", Json{{"path", "/a/b/film.rezeru"}}, "film.rezeru"},
      {"basename", Json{{"path", "/a/b/film.rezeru"}, {"ext", ".rezeru"}}, "film"},
      {"basename", Json{{"path", "/a/b/"}}, "b"},
      {"basename", Json{{"path", "/"}}, error},
      {"dirname", Json{{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", Json{{"path", "/a"}}, "/"},
      {"dirname", Json{{"path", "c.txt"}}, error},
      {"extname", Json{{"path", "/a/archive.tar.gz"}}, "gz"},
      {"extname", Json{{"path", "/a/.hidden"}}, error},
      {"extname", Json{{"path", "/a/none"}}, error},
      {"is_absolute", Json{{"path", "/a"}}, true},
      {"is_absolute", Json{{"path", "a"}}, false},
      {"normalize", Json{{"path", "/a//b/./c/../d/"}}, "/a/b/d"},
      {"normalize", Json{{"path", "../a/../../b"}}, "../../b"},
      {"normalize", Json{{"path", "/../x"}}, "/x"},
      {"join", Json{{"paths", {"/a", "b", "../c", ""}}}, "/a/c"},
      {"join", Json{{"paths", {"a", "/b"}}}, "a/b"},
      {"join", Json{{"paths", 3}}, error},
      {"resolve", Json{{"paths", {"/a", "/b", "c"}}}, "/b/c"},
      {"resolve_directory", Json{{"directory", 14}}, paths.data},
      {"resolve_directory", Json{{"directory", 16}, {"path", "proxies/x.mp4"}}, paths.cache + "/proxies/x.mp4"},
      {"resolve_directory", Json{{"directory", 13}}, paths.config},
      {"resolve_directory", Json{{"directory", 17}}, paths.log},
      {"resolve_directory", Json{{"directory", 15}}, paths.local_data},
      {"resolve_directory", Json{{"directory", 12}}, paths.temp},
      {"resolve_directory", Json{{"directory", 21}}, home},
      {"resolve_directory", Json{{"directory", 6}}, home + "/Documents"},
      {"resolve_directory", Json{{"directory", 4}}, root + "/data"},
      {"resolve_directory", Json{{"directory", 0}}, error},
      {"resolve_directory", Json{{"directory", 24}}, error},
  };
  for (const auto& c : cases) {
    Answer a = call(app, "plugin:path|" + c.cmd, c.args);
    if (c.expect == error) {
      EXPECT_FALSE(a.ok) << c.cmd << " " << c.args.dump() << " -> " << a.value.dump();
    } else {
      EXPECT_TRUE(a.ok) << c.cmd << " " << c.args.dump() << " -> " << a.value.dump();
      EXPECT_EQ(a.value, c.expect) << c.cmd << " " << c.args.dump();
    }
  }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(ok("plugin:path|resolve", Json{{"paths", {"x", "y"}}}), Json(std::string(cwd) + "/x/y"));
  write(paths.config + "/user-dirs.dirs", "");
  write(root + "/config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n");
  EXPECT_EQ(ok("plugin:path|resolve_directory", Json{{"directory", 6}}), Json(home + "/Mes documents"));
}

TEST_F(Plugins, AppAndOsAnswers) {
  EXPECT_EQ(ok("plugin:app|name"), Json("Velmaris"));
  EXPECT_EQ(ok("plugin:app|version"), Json("1.10.0"));
  EXPECT_EQ(ok("plugin:app|identifier"), Json("app.velmaris"));
  EXPECT_EQ(ok("plugin:os|family"), Json("unix"));
  EXPECT_EQ(ok("plugin:os|platform"), Json("linux"));
  EXPECT_EQ(ok("plugin:os|os_type"), Json("linux"));
  EXPECT_EQ(ok("plugin:os|exe_extension"), Json(""));
  EXPECT_FALSE(ok("plugin:os|arch").get<std::string>().empty());
  EXPECT_FALSE(ok("plugin:os|version").get<std::string>().empty());
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(ok("plugin:os|hostname"), Json(std::string(host)));
  save("LC_ALL", "fr_FR.UTF-8");
  EXPECT_EQ(ok("plugin:os|locale"), Json("fr-FR"));
  save("LC_ALL", "C");
  EXPECT_EQ(ok("plugin:os|locale"), Json(nullptr));
}

TEST(PluginRegistry, SetupsRunInRegistrationOrderAndAFailureStopsThem) {
  struct Probe : Plugin {
    Probe(std::string n, std::vector<std::string>& log, bool fail) : n_(std::move(n)), log_(log), fail_(fail) {}
    std::string name() const override { return n_; }
    void register_commands(PluginCommands& c) override {
      c.add_sync("ping", [n = n_](Invocation&) { return Json(n); });
    }
    void setup(AppContext&) override {
      log_.push_back(n_);
      if (fail_) throw std::runtime_error("no database");
    }
    std::string n_;
    std::vector<std::string>& log_;
    bool fail_;
  };
  AppContext app;
  std::vector<std::string> log;
  app.plugins().add(app, std::make_shared<Probe>("startup-data", log, false));
  app.plugins().add(app, std::make_shared<Probe>("sql", log, true));
  app.plugins().add(app, std::make_shared<Probe>("late", log, false));
  EXPECT_THROW(app.plugins().add(app, std::make_shared<Probe>("sql", log, false)), std::logic_error);
  ASSERT_NE(app.commands().find("plugin:sql|ping"), nullptr);
  try {
    app.plugins().run_setups(app);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "plugin sql set-up failed: no database");
  }
  EXPECT_EQ(log, (std::vector<std::string>{"startup-data", "sql"}));
}

TEST(PluginRegistry, HostPluginsRegisterInStartupOrder) {
  // The host's own plug-ins, then the desktop ones up to log in the start-up's order.
  AppContext app;
  register_host_plugins(app);
  std::vector<std::string> names;
  for (const auto& p : app.plugins().all()) names.push_back(p->name());
  EXPECT_EQ(names, (std::vector<std::string>{"app", "event", "path", "resources", "window", "notification", "single-instance", "window-state", "os", "http",
                                              "deep-link", "process",
                                              "dialog", "fs", "opener", "log"}));
}

}  // namespace
