// Origins and the interface permission set: who may call what, and the scope an admitted call
// carries.
#include <gtest/gtest.h>

#include <map>

#include "host_test_support.hpp"
#include "velmaris/host/permissions.hpp"
#include "velmaris/host/plugin.hpp"
#include "velmaris/host/plugins.hpp"

using namespace vm::host;
using vm::host::testing::call;
using vm::Json;

namespace {

// The counts in the table add up to the 177 checked first, so a newly granted command has to be
// entered in both places. Every grant must also name the same two windows and be limited to the
// application's own pages.
TEST(Permissions, GrantTableHoldsTheGrantedCommandsOfEachPlugin) {
  auto set = PermissionSet::standard();
  auto names = set->granted_commands();
  EXPECT_EQ(names.size(), 177u);
  std::map<std::string, int> per_plugin;
  for (const auto& n : names) ++per_plugin[plugin_of(n)];
  const std::map<std::string, int> expected = {
      {"app", 9},       {"deep-link", 1}, {"dialog", 3},     {"event", 4},         {"fs", 15},
      {"http", 5},      {"image", 5},     {"log", 1},        {"menu", 22},         {"notification", 17},
      {"opener", 2},    {"os", 8},        {"path", 8},       {"process", 2},       {"resources", 1},
      {"sql", 4},       {"vault", 10},    {"tray", 12},      {"updater", 4},       {"webview", 4},
      {"window-state", 3}, {"window", 37},
  };
  // Map equality compares the keys as well as the numbers, so a plug-in that gains its first grant
  // or loses its last one fails here even if the total happens to stay at 177.
  EXPECT_EQ(per_plugin, expected);
  for (const auto& n : names) {
    // The pointer can be dereferenced because these names come from the set's own list; for a name
    // without grants grants_of gives a null pointer, as the end of this test checks.
    for (const Grant& g : *set->grants_of(n)) {
      EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "splashscreen"})) << n;
      EXPECT_TRUE(g.app_pages_only) << n;
    }
  }
  // Granted only with their scope / twice (bare and scoped) / bare only.
  auto scopes_of = [&](const std::string& n) {
    // Ids are collected in the order the set holds the grants, with 0 standing for a grant that
    // has no scope of its own. So {0, 2} means a bare grant followed by one tied to command scope
    // 2. Call it only with granted names, since the result of grants_of is not checked for null.
    std::vector<int> ids;
    for (const Grant& g : *set->grants_of(n)) ids.push_back(g.scope_id);
    return ids;
  };
  EXPECT_EQ(scopes_of("plugin:fs|write_file"), (std::vector<int>{4}));
  EXPECT_EQ(scopes_of("plugin:fs|copy_file"), (std::vector<int>{4}));
  EXPECT_EQ(scopes_of("plugin:fs|stat"), (std::vector<int>{6}));
  EXPECT_EQ(scopes_of("plugin:fs|read_file"), (std::vector<int>{0, 2}));
  EXPECT_EQ(scopes_of("plugin:http|fetch_cancel_body"), (std::vector<int>{0, 13}));
  EXPECT_EQ(scopes_of("plugin:fs|rename"), (std::vector<int>{0}));
  // The 25 entries are five folders listed once, then two rounds of five folders with two entries
  // each: 5 + 2 * 5 * 2. Repeated entries are counted, not merged.
  EXPECT_EQ(set->global_scope("fs")->allowed_paths().size(), 25u);
  EXPECT_EQ(set->global_scope("fs")->denied_paths().size(), 9u);
  EXPECT_EQ(set->global_scope("opener")->allowed_urls().size(), 4u);
  // These names must give a null pointer, not an empty list. Most belong to plug-ins that do have
  // other grants, so a grant is per command and does not extend to the rest of its plug-in.
  for (const char* not_granted : {"plugin:window|show", "plugin:window|hide", "plugin:window|set_focus",
                                  "plugin:window|set_size", "plugin:window|set_position", "plugin:fs|read",
                                  "plugin:fs|lstat", "plugin:shell|execute"})
    EXPECT_EQ(set->grants_of(not_granted), nullptr) << not_granted;
}

// The scopes the file, HTTP and opener plug-ins enforce, entry by entry and in order.
TEST(Permissions, ScopesHoldTheirEntriesInOrder) {
  auto set = PermissionSet::standard();
  auto paths = [](const std::vector<PathPattern>& v) {
    std::vector<std::string> out;
    for (const auto& p : v) out.push_back(p.text());
    return out;
  };
  auto urls = [](const std::vector<UrlPattern>& v) {
    std::vector<std::string> out;
    for (const auto& p : v) out.push_back(p.text());
    return out;
  };
  // Ids start at 1 because 0 marks a bare grant. Scopes 1 to 8 hold only paths and 9 to 13 hold
  // only addresses; none of them denies anything.
  for (int id = 1; id <= 13; ++id) {
    SCOPED_TRACE(id);
    const Scope* s = set->command_scope(id);
    // The assertion ends the test on a missing scope, before the lines below would dereference a
    // null pointer.
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->denied_paths().empty() && s->denied_urls().empty());
    if (id <= 8) {
      EXPECT_EQ(paths(s->allowed_paths()), std::vector<std::string>{"**"});
      EXPECT_TRUE(s->allowed_urls().empty());
    } else {
      EXPECT_EQ(urls(s->allowed_urls()),
                (std::vector<std::string>{"https://*", "http://localhost:5173/**", "http://localhost:1420/**"}));
      EXPECT_TRUE(s->allowed_paths().empty());
    }
  }
  EXPECT_EQ(set->command_scope(14), nullptr);
  // Which command each scope is attached to.
  const std::vector<std::pair<std::string, int>> attached = {
      {"plugin:fs|read_text_file", 1}, {"plugin:fs|read_file", 2},    {"plugin:fs|write_text_file", 3},
      {"plugin:fs|open", 4},           {"plugin:fs|write", 4},        {"plugin:fs|write_file", 4},
      {"plugin:fs|copy_file", 4},
      {"plugin:fs|exists", 5},         {"plugin:fs|stat", 6},         {"plugin:fs|mkdir", 7},
      {"plugin:fs|read_dir", 8},       {"plugin:http|fetch", 9},      {"plugin:http|fetch_cancel", 10},
      {"plugin:http|fetch_send", 11},  {"plugin:http|fetch_read_body", 12}, {"plugin:http|fetch_cancel_body", 13},
  };
  for (const auto& [name, id] : attached) {
    // Bare grants are left out, so plugin:fs|read_file, which has ids 0 and 2, is compared as {2}.
    // A command tied to two scopes would fail.
    std::vector<int> ids;
    for (const Grant& g : *set->grants_of(name))
      if (g.scope_id) ids.push_back(g.scope_id);
    EXPECT_EQ(ids, std::vector<int>{id}) << name;
  }

  const Scope* fs = set->global_scope("fs");
  ASSERT_NE(fs, nullptr);
  std::vector<std::string> allowed = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
  for (int round = 0; round < 2; ++round)
    for (const char* f : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
      allowed.push_back(f);
      allowed.push_back(std::string(f) + "/**");
    }
  EXPECT_EQ(paths(fs->allowed_paths()), allowed);
  EXPECT_EQ(paths(fs->denied_paths()),
            (std::vector<std::string>{"$APPLOCALDATA/CacheStorage/**", "$APPLOCALDATA/cookies",
                                      "$APPLOCALDATA/hsts-storage.sqlite", "$APPLOCALDATA/serviceworkers/**",
                                      "$APPLOCALDATA/WebKitCache/**", "$APPLOCALDATA/databases/**",
                                      "$APPLOCALDATA/localstorage/**", "$APPLOCALDATA/mediakeys/**",
                                      "$APPLOCALDATA/storage/**"}));
  EXPECT_TRUE(fs->allowed_urls().empty() && fs->denied_urls().empty());

  const Scope* opener = set->global_scope("opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(urls(opener->allowed_urls()), (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener->denied_urls().empty() && opener->allowed_paths().empty());
  // The HTTP commands have their scopes 9 to 13 but no global one, and that absence is reported as
  // null.
  EXPECT_EQ(set->global_scope("http"), nullptr);
}

// Gives each test a fresh application with the host plug-ins and one plain command, quit_app. Its
// handler adds to `ran`, which lets a test tell a call that was refused from one that ran and then
// answered with an error.
class Acl : public ::testing::Test {
 protected:
  void SetUp() override {
    app.commands().add_sync("quit_app", [this](Invocation&) {
      ++ran;
      return Json(nullptr);
    });
    register_host_plugins(app);
  }
  AppContext app;
  int ran = 0;
};

// The window label is one that holds grants, so only the foreign origin can cause the refusal. It
// comes before the command is looked up: unknown_command gets the same text as the registered
// quit_app, and the answer does not reveal which commands exist.
TEST_F(Acl, PagesOfAnotherOriginAreRefusedEverything) {
  CallOrigin remote{"main", false};
  for (const char* name : {"quit_app", "plugin:app|version", "unknown_command", "plugin:window|show"}) {
    Answer a = call(app, name, Json::object(), remote);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json(std::string("Command ") + name + " not allowed by ACL"));
  }
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(call(app, "quit_app", Json::object(), CallOrigin{"main", true}).ok);
  // A command outside the plug-ins needs no grant, so from an application page any window label
  // will do, even one that no grant names.
  EXPECT_TRUE(call(app, "quit_app", Json::object(), CallOrigin{"anything", true}).ok);
}

// Admission comes before lookup, so "not allowed by ACL" and "not found" tell which stage stopped
// a call. Names are matched exactly: a capital letter or a trailing space is enough for a refusal,
// and the text repeats the name as sent, hence the two spaces in one expected answer.
TEST_F(Acl, PluginCallsAreAdmittedByGrantAndWindow) {
  struct Case {
    std::string name;
    std::string window;
    std::string expect;  // "ok", or the error text
  };
  const std::vector<Case> cases = {
      {"plugin:window|show", "main", "Command plugin:window|show not allowed by ACL"},
      {"plugin:window|show", "splashscreen", "Command plugin:window|show not allowed by ACL"},
      // granted, no plug-in provides it yet: past the ACL, then not found
      {"plugin:sql|select", "splashscreen", "Command plugin:sql|select not found"},
      {"plugin:vault|initialize", "splashscreen", "Command plugin:vault|initialize not found"},
      {"plugin:tray|new", "main", "Command plugin:tray|new not found"},
      {"plugin:app|version", "splashscreen", "ok"},
      {"plugin:app|version", "main", "ok"},
      {"plugin:app|version", "settings", "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", "", "Command plugin:app|version not allowed by ACL"},
      {"plugin:App|version", "main", "Command plugin:App|version not allowed by ACL"},
      {"plugin:app|version ", "main", "Command plugin:app|version  not allowed by ACL"},
      {"plugin:nothing|here", "main", "Command plugin:nothing|here not allowed by ACL"},
      {"plugin:", "main", "Command plugin: not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Answer a = call(app, c.name, Json::object(), CallOrigin{c.window, true});
    if (c.expect == "ok") {
      EXPECT_TRUE(a.ok) << c.name << " " << a.value.dump();
    } else {
      EXPECT_FALSE(a.ok) << c.name;
      EXPECT_EQ(a.value, Json(c.expect)) << c.name << " from " << c.window;
    }
  }
}

TEST_F(Acl, AdmittedCallsCarryMergedCommandAndGlobalScopes) {
  // The scope lives as long as the call: keep a copy.
  std::shared_ptr<const Scope> seen;
  PermissionSet set;
  // The last field is the scope id, here 0 for a bare grant. plugin:probe|check gets this grant
  // and a second one with scope 1, while the two other commands stay bare.
  Grant g{{"main"}, true, 0};
  set.grant("plugin:probe|check", g);
  set.grant("plugin:probe|check", Grant{{"main"}, true, 1});
  set.grant("plugin:probe|bare", g);
  set.grant("plugin:other|bare", g);
  Scope one;
  one.allow_path("/one/**");
  set.set_command_scope(1, one);
  Scope global;
  global.allow_path("/global/**");
  global.deny_path("/one/secret");
  set.set_global_scope("probe", global);
  app.set_permissions(std::make_shared<PermissionSet>(set));
  for (const char* name : {"plugin:probe|check", "plugin:probe|bare", "plugin:other|bare"}) {
    app.commands().add_sync(name, [&](Invocation& inv) {
      // The copy is null when the call carries no scope, and the command's answer reports the same
      // as true or false.
      seen = inv.scope() ? std::make_shared<const Scope>(*inv.scope()) : nullptr;
      return Json(inv.scope() != nullptr);
    });
  }
  ASSERT_TRUE(call(app, "plugin:probe|check", Json::object()).ok);
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(seen->allows_canonical_path("/one/a"));
  EXPECT_TRUE(seen->allows_canonical_path("/global/a"));
  // Scope 1 allows this path but the global scope denies it, and the denial wins after merging.
  EXPECT_FALSE(seen->allows_canonical_path("/one/secret"));
  EXPECT_FALSE(seen->allows_canonical_path("/elsewhere"));
  ASSERT_TRUE(call(app, "plugin:probe|bare", Json::object()).ok);
  // A bare command gets only its plug-in's global scope; scope 1 does not leak over from the
  // neighbouring command.
  EXPECT_FALSE(seen->allows_canonical_path("/one/a"));
  EXPECT_TRUE(seen->allows_canonical_path("/global/a"));
  // With neither a command scope nor a global scope for its plug-in, the call is still admitted
  // and runs, but its scope pointer is null. Handlers must therefore test the pointer before using
  // it.
  Answer none = call(app, "plugin:other|bare", Json::object());
  EXPECT_EQ(none.value, Json(false));
  // The application's own set no longer applies.
  EXPECT_EQ(call(app, "plugin:app|version", Json::object()).value, Json("Command plugin:app|version not allowed by ACL"));
}

}  // namespace
