/*
 * Checks the text helpers against literal results: exit status and system error wording, debug
 * quoting, UTF-8 repair and validation, brace formatting and white space detection. The helpers
 * are called directly and the tests share no state. Ill-formed UTF-8 gets the most cases, because
 * both quoting and repair must put one U+FFFD in place of each maximal ill-formed part.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "velmaris/base/text.hpp"

namespace {

// The status is optional: a present code is wrapped in "Some", zero and negative codes included,
// and a missing one gives "None".
TEST(Text, ExitStatusText) {
  EXPECT_EQ(vm::exit_status_text(1), "Some(1)");
  EXPECT_EQ(vm::exit_status_text(0), "Some(0)");
  EXPECT_EQ(vm::exit_status_text(-3), "Some(-3)");
  EXPECT_EQ(vm::exit_status_text(std::nullopt), "None");
}

TEST(Text, DebugQuoted) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a b/c", R"("/a b/c")"},
      {"", R"("")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"l1\nl2\r\tend", R"("l1\nl2\r\tend")"},
      {"it's", R"("it's")"},
      {std::string_view("a\0b", 3), R"("a\0b")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},                       // C1 control
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", "\"caf\xC3\xA9 \xF0\x9F\x8E\xAC\""},  // printable kept
      {"bad\xFF\xFE", R"("bad\u{fffd}\u{fffd}")"},
      {"x\xE2\x82", R"("x\u{fffd}")"},                    // one per maximal subpart
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vm::debug_quoted(in), out) << out;
}

TEST(Text, LossyUtf8MaximalSubparts) {
  // The UTF-8 bytes of U+FFFD. E2 82 is a valid start cut short and yields one of them, while in
  // ED A0 80 the A0 may not follow ED, so each of the three bytes yields its own.
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string_view, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"a\r\nb\n", "a\r\nb\n"},                                   // line ends untouched
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", R},
      {"\xC0\xAF", R + R},                                         // overlong '/'
      {"\xE0\x80\xAF", R + R + R},                                 // overlong 3-byte
      {"\xF0\x80\x80\xAF", R + R + R + R},                         // overlong 4-byte
      {"\xED\xA0\x80", R + R + R},                                 // surrogate D800
      {"\xF4\x90\x80\x80", R + R + R + R},                         // above U+10FFFF
      {"\xE2\x82", R},                                             // truncated at end
      {"\xE2\x82z", R + "z"},                                      // truncated mid-text
      {"\xF0\x9F\x98x", R + "x"},
      {"\x80\xBF", R + R},                                         // lone continuations
      // The worked example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(vm::lossy_utf8(in), out);
    // Ties the two functions together: a text is valid exactly when repair leaves it unchanged,
    // which holds here because no input already contains U+FFFD.
    EXPECT_EQ(vm::is_valid_utf8(in), std::string(in) == out);
  }
}

TEST(Text, OsErrorText) {
  EXPECT_EQ(vm::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(vm::os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(vm::os_error_text(ENOSPC), "No space left on device (os error 28)");
}

// Placeholders are filled from left to right, and a count that does not match is never an error.
TEST(Text, FormatBraces) {
  EXPECT_EQ(vm::format_braces("ffmpeg spawn: {}", {"No such file"}), "ffmpeg spawn: No such file");
  EXPECT_EQ(vm::format_braces("{}-{}", {"a", "b"}), "a-b");
  EXPECT_EQ(vm::format_braces("{} and {}", {"one"}), "one and {}");   // extra placeholder stays
  EXPECT_EQ(vm::format_braces("no holes", {"x"}), "no holes");        // extra argument ignored
  EXPECT_EQ(vm::format_braces("{}|{}", {"{}", "z"}), "{}|z");         // arguments are not re-scanned
  EXPECT_EQ(vm::format_braces("Disponible: {} GB", {}), "Disponible: {} GB");
}

TEST(Text, WhiteSpaceLength) {
  struct Case {
    const char* text;
    size_t len;
  };
  // The result is the byte length of the one white space character at the offset, or 0 if there is
  // none. U+2003 takes three bytes, but the zero width space E2 80 8B is not white space. A lone
  // C2 and the empty text must give 0 without reading past the end.
  for (const Case& c : {Case{" x", 1}, Case{"\tx", 1}, Case{"\x0b", 1}, Case{"\xc2\x85", 2}, Case{"\xc2\xa0", 2},
                        Case{"\xe2\x80\x83", 3}, Case{"\xe3\x80\x80", 3}, Case{"x ", 0}, Case{"\xe2\x80\x8b", 0},
                        Case{"\xc2", 0}, Case{"", 0}})
    EXPECT_EQ(vm::white_space_len(c.text, 0), c.len) << c.text;
}

}  // namespace
