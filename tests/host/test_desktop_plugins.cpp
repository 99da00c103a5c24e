// The desktop plug-ins without windows: the dialog and opener test hooks, the opener scope,
// and the window commands' answer when no window layer runs.
#include <gtest/gtest.h>

#include "host_test_support.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/plugins.hpp"

using namespace vm::host;
using vm::Json;

namespace {

// Calls the dialog, window, notification and opener commands by name on an AppContext with no
// window layer. Two environment variables stand in for the desktop: one names a script of dialog
// answers, taken line by line, the other a log that receives what the opener would have opened,
// one JSON object per line. SetUp() registers the plug-ins before a test can use call(), and
// save() sets a variable that is put back at tear-down.
class DesktopPlugins : public vm::host::testing::AppFolders {
 protected:
  void SetUp() override {
    AppFolders::SetUp();
    register_host_plugins(app);
  }
  Answer call(const std::string& name, Json args) { return vm::host::testing::call(app, name, std::move(args)); }
  std::vector<Json> lines(const std::string& file) {
    std::vector<Json> out;
    std::istringstream in(read(file));
    // Strict parsing makes a malformed log line throw, which fails the test.
    for (std::string line; std::getline(in, line);) out.push_back(vm::parse_json_strict(line));
    return out;
  }
  AppContext app;
};

TEST_F(DesktopPlugins, ScriptedDialogsAnswerInOrderAndRefuseOutOfOrder) {
  std::string script = root + "/dialogs.jsonl";
  write(script,
        "{\"dialog\":\"open\",\"answer\":\"/films/a.rezeru\"}\n"
        "{\"dialog\":\"save\",\"answer\":null}\n"
        "{\"dialog\":\"message\",\"answer\":\"Yes\"}\n"
        "{\"dialog\":\"open\",\"answer\":[\"/x\",\"/y\"]}\n");
  // Set before the first call, since without a script the dialogs ask for real windows.
  save(kDialogScriptVariable, script);
  Json filters = Json::array({Json{{"name", "Projets"}, {"extensions", {"rezeru"}}}});
  Answer a = call("plugin:dialog|open", {{"options", {{"filters", filters}, {"defaultPath", home}}}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "/films/a.rezeru");
  a = call("plugin:dialog|save", {{"options", {{"defaultPath", home + "/x.rezeru"}}}});
  // A null in the script is an answer like the others: the call succeeds and returns null.
  EXPECT_TRUE(a.ok && a.value.is_null()) << a.value;
  a = call("plugin:dialog|message", {{"message", "Supprimer ?"}, {"kind", "warning"}, {"buttons", "YesNo"}});
  EXPECT_EQ(a.value, "Yes");
  // The next line in the script is for open, so save is refused without using that line up: the
  // open call that follows still gets /x and /y.
  a = call("plugin:dialog|save", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "scripted answer is for dialog open, not save");
  a = call("plugin:dialog|open", {{"options", {{"multiple", true}}}});
  EXPECT_EQ(a.value, Json::array({"/x", "/y"}));
  // The four lines of the script have all been taken by now.
  a = call("plugin:dialog|open", Json::object());
  EXPECT_EQ(a.value, "no scripted answer left for dialog open");
  // Bad arguments are refused before any answer is taken.
  a = call("plugin:dialog|message", {{"message", "x"}, {"kind", "loud"}});
  // The script is already empty here, so getting this message, and not the one about missing
  // answers, shows that the arguments are checked first.
  EXPECT_EQ(a.value, "unknown message kind loud (info, warning, error)");
  a = call("plugin:dialog|open", {{"options", {{"filters", "rezeru"}}}});
  EXPECT_EQ(a.value, "invalid args `options` for command `plugin:dialog|open`: invalid type for `filters`: expected a sequence");
}

TEST_F(DesktopPlugins, WithoutWindowsDialogsAndWindowCommandsSaySo) {
  // No script is set in this test, so the command falls through to the real dialog and reports
  // what it lacks.
  EXPECT_EQ(call("plugin:dialog|open", Json::object()).value, "dialog needs the application windows");
  EXPECT_EQ(call("plugin:window|is_maximized", Json::object()).value, "window needs the application windows");
}

TEST_F(DesktopPlugins, ANotificationWithoutADesktopServiceIsNotAnError) {
  // A bus address where nothing listens, then no bus at all (the variable comes back at tear-down).
  save("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
  // The connection to the bus cannot succeed, yet the answer is a plain success with null: a page
  // need not handle a missing notification service.
  Answer a = call("plugin:notification|notify", {{"title", "Export terminé"}});
  EXPECT_TRUE(a.ok && a.value.is_null()) << a.value;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_TRUE(call("plugin:notification|notify", {{"title", "Export terminé"}, {"body", "épisode 1"}}).ok);
  EXPECT_EQ(call("plugin:notification|permission_state", Json::object()).value, "granted");
}

TEST_F(DesktopPlugins, OpenerRecordsWhatItWouldOpenWithinItsScope) {
  std::string log = root + "/opened.jsonl";
  save(kOpenerLogVariable, log);
  write(home + "/notes.txt", "x");
  // The flag says whether the scope admits the address. The web, mailto and tel schemes pass;
  // file, javascript and ftp are refused with the address in the message.
  const std::vector<std::pair<std::string, bool>> urls = {
      {"https://example.org/aide", true}, {"http://example.org", true}, {"mailto:a@b.fr", true},
      {"tel:+33100000000", true},         {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"ftp://example.org", false}};
  for (const auto& [url, allowed] : urls) {
    Answer a = call("plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(a.ok, allowed) << url;
    if (!allowed) {
      EXPECT_EQ(a.value, "Not allowed to open url " + url);
    }
  }
  // The address alone would be allowed; it is the `with` argument that causes the refusal.
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://a.fr"}, {"with", "sh"}}).value,
            "opening with a chosen program is not supported");
  EXPECT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"paths", {home + "/notes.txt"}}}).ok);
  // The item must exist before it can be revealed, which is why notes.txt was written at the
  // start.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {home + "/none"}}}).value, "path does not exist: " + home + "/none");
  std::vector<Json> opened = lines(log);
  // Four allowed addresses and one revealed item make five lines; the refused calls leave none.
  ASSERT_EQ(opened.size(), 5u);
  EXPECT_EQ(vm::to_compact(opened[0]), R"({"action":"open_url","target":"https://example.org/aide"})");
  EXPECT_EQ(opened[4]["action"], "reveal_item_in_dir");
  // A reveal records its target as an array of paths, whereas open_url records a single string.
  EXPECT_EQ(opened[4]["target"], Json::array({home + "/notes.txt"}));
}

}  // namespace
