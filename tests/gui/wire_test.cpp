/*
 * Pins the text formats that pass between page and host: call messages coming in, answers and
 * event scripts going out, and the addresses that identify an application page or a raw command.
 * The functions are checked as plain input and output, with no window or main loop. Where cases
 * sit in a table, the input is printed on failure to identify the row.
 */
#include <gtest/gtest.h>

#include "velmaris/host/webview_wire.hpp"

namespace vm::host {
namespace {

// The command name is decoded, while the arguments come back as the exact source text without the
// blanks around them. Absent arguments give an empty text and an explicit null gives "null", so
// the two stay distinct. A brace inside a string must not end the value.
TEST(SplitPageMessage, KeepsTheArgumentsTextAsSent) {
  struct Case {
    const char* text;
    const char* cmd;
    const char* args;
  } cases[] = {
      {R"({"cmd":"e2e_echo","args":{"a":1}})", "e2e_echo", R"({"a":1})"},
      {R"( { "args" : {"a":{"b":[1,"}"]}} , "cmd" : "x" } )", "x", R"({"a":{"b":[1,"}"]}})"},
      {R"({"cmd":"x"})", "x", ""},
      {R"({"cmd":"x","args":null})", "x", "null"},
      {R"({"cmd":"x","args":[1,2]})", "x", "[1,2]"},
      {R"({"cmd":"plugin:fs|read_file","args":"s\"}"})", "plugin:fs|read_file", R"("s\"}")"},
      // Duplicate keys inside the arguments are the dispatcher's to refuse.
      {R"({"cmd":"x","args":{"a":1,"a":2}})", "x", R"({"a":1,"a":2})"},
      {R"({"cmd":"caf\u00e9 ","args":{}})", "caf\xc3\xa9 ", "{}"},
  };
  for (const auto& c : cases) {
    PageCall call = split_page_message(c.text);
    EXPECT_EQ(call.cmd, c.cmd) << c.text;
    EXPECT_EQ(call.args_text, c.args) << c.text;
  }
}

// Besides broken JSON, this covers a repeated or unknown top-level key, a command that is missing
// or not a string, and text after the closing brace.
TEST(SplitPageMessage, RefusesMessagesItCannotRead) {
  const char* bad[] = {
      "",
      "not json",
      "[]",
      R"("cmd")",
      R"({"cmd":"x","args":{}} trailing)",
      R"({"cmd":"x","args":{}}{})",
      R"({"cmd":"a","cmd":"b"})",
      R"({"cmd":"x","args":{},"args":{}})",
      R"({"cmd":1,"args":{}})",
      R"({"cmd":null})",
      R"({"args":{}})",
      R"({"cmd":"x","id":3})",
      R"({"cmd":"x","args":{"a":1})",
      R"({"cmd":"x" "args":{}})",
      R"({"cmd":"x",})",
      R"({"cmd":"x\)",
  };
  for (const char* text : bad) EXPECT_THROW(split_page_message(text), JsonError) << text;
}

TEST(AnswerEnvelope, IsCompactWithExactlyOneKey) {
  EXPECT_EQ(answer_envelope({true, Json(nullptr)}), R"({"ok":null})");
  // Key order survives: b stays ahead of a in the envelope.
  EXPECT_EQ(answer_envelope({true, Json::parse(R"({"b":1,"a":[1.5,"é"]})", nullptr, true, false)}), R"({"ok":{"b":1,"a":[1.5,"é"]}})");
  EXPECT_EQ(answer_envelope({false, Json("Command x not found")}), R"({"error":"Command x not found"})");
  EXPECT_EQ(answer_envelope({false, Json{{"kind", "busy"}}}), R"({"error":{"kind":"busy"}})");
}

TEST(EventScript, PassesNameAndPayloadAsStringLiterals) {
  // The payload is escaped twice, once as JSON and once as a string literal holding that JSON. The
  // single backslash becomes two and then four, and the newline becomes \n and then \\n.
  Json payload = {{"text", "a\"b\\c</script>\n"}};
  EXPECT_EQ(event_script("splash-payload-ready", payload),
            R"JS(window.__velmaris_event&&window.__velmaris_event("splash-payload-ready","{\"text\":\"a\\\"b\\\\c</script>\\n\"}"))JS");
  EXPECT_EQ(event_script("e", Json()), R"JS(window.__velmaris_event&&window.__velmaris_event("e","null"))JS");
}

// A prefix test would not do: localhost.evil and localhost:8080 both begin like the real origin.
// After the host, the accepted rows have a slash, a fragment or nothing.
TEST(IsAppPage, OnlyTheApplicationOriginCounts) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"velmaris-app://localhost/index.html", true},
      {"velmaris-app://localhost/splashscreen?x=1", true},
      {"velmaris-app://localhost", true},
      {"velmaris-app://localhost#top", true},
      {"velmaris-app://localhost.evil/", false},
      {"velmaris-app://localhost:8080/", false},
      {"velmaris-app://user@localhost/", false},
      {"velmaris-app://other/", false},
      {"https://localhost/", false},
      {"velmaris-asset://localhost/%2Fetc%2Fpasswd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_page(c.uri), c.ours) << c.uri;
}

TEST(RawCommandName, DecodesThePathOfTheIpcScheme) {
  EXPECT_EQ(raw_command_name("velmaris-ipc://localhost/append_band_tile"), "append_band_tile");
  // The query and fragment are dropped and the escapes decoded: %3A gives the colon and %7C the
  // bar.
  EXPECT_EQ(raw_command_name("velmaris-ipc://localhost/plugin%3Afs%7Cwrite?x#y"), "plugin:fs|write");
  EXPECT_EQ(raw_command_name("velmaris-ipc://localhost/a%20b"), "a b");
  // An empty name is no command, with or without the slash.
  EXPECT_EQ(raw_command_name("velmaris-ipc://localhost/"), std::nullopt);
  EXPECT_EQ(raw_command_name("velmaris-ipc://localhost"), std::nullopt);
  EXPECT_EQ(raw_command_name("velmaris-ipc://evil/append_band_tile"), std::nullopt);
  EXPECT_EQ(raw_command_name("velmaris-app://localhost/append_band_tile"), std::nullopt);
}

}  // namespace
}  // namespace vm::host
