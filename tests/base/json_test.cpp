/*
 * Pins down the JSON layer by exact text: strict parsing, compact output, typed field readers, and
 * appenders that write into a text buffer. Many cases sit in tables of input and expected text,
 * and one loop sends each row through the same call. Accepted documents are compared after a trip
 * through to_compact, refused ones by the message of the vm::JsonError they raise. The reader
 * tests get their input from the strict parser, and the appender test takes to_compact as its
 * reference, so a fault in either can show up in those tests too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "velmaris/base/json.hpp"
#include "velmaris/base/json_text.hpp"

using vm::Json;

namespace {

// Turns the outcome of a parse into text that a table can hold. An accepted document gives
// "<accepted>", which matches no expected message, so a wrongly accepted input shows as a plain
// mismatch. Only JsonError is caught; another exception type escapes and fails the running test.
std::string parse_error(std::string_view text) {
  try {
    vm::parse_json_strict(text);
  } catch (const vm::JsonError& e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(StrictJson, AcceptsWellFormedDocuments) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "{}"},
      {" [ ] \n", "[]"},
      {R"({"a":[1,-2,{"b":null}],"c":true})", R"({"a":[1,-2,{"b":null}],"c":true})"},
      {R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])"},  // same key in sibling objects
      {R"({"a":{"a":{"a":1}}})", R"({"a":{"a":{"a":1}}})"},  // same key at different levels
      {R"("\u00e9\ud83d\ude00\n\/")", "\"\xC3\xA9\xF0\x9F\x98\x80\\n/\""},
      {"\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
      {"1.5e-3", "0.0015"},
      {"-0", "0"},
      {"1e-400", "0.0"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [text, compact] : cases) {
    SCOPED_TRACE(std::string(text));
    Json v;
    // ASSERT leaves the test at the first refused input, because v would hold no parsed value to
    // compare. The text is parsed a second time, to name the error, only when this check fails.
    ASSERT_NO_THROW(v = vm::parse_json_strict(text)) << parse_error(text);
    EXPECT_EQ(vm::to_compact(v), compact);
  }
}

TEST(StrictJson, RefusesWithPositionedText) {
  // Columns count bytes from 1, and the position depends on the error. A duplicate key is reported
  // at its closing quote: in the first row the second "c" fills columns 19 to 21. Input that ends
  // early reports the last byte read, hence column 0 for empty text and 3 for "[1,". Invalid UTF-8
  // points at the first byte of the bad sequence, and an out-of-range number at its first digit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"a":1,"b":{"c":1,"c":2}})", "duplicate key `c` at line 1 column 21"},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate key `a` at line 3 column 5"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"a":1}{"b":2})", "trailing characters at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{'a':1}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"// c\n{}", "expected value at line 1 column 1"},
      {R"({"a":1 /* c */})", "expected `,` or `}` at line 1 column 8"},
      {"[1] // c", "trailing characters at line 1 column 5"},
      {"\"\xFF\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},      // encoded surrogate
      {"\"\xC0\xAF\"", "invalid UTF-8 at line 1 column 2"},          // overlong
      {"\"\xE2\x82\"", "invalid UTF-8 at line 1 column 2"},          // truncated
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},      // byte order mark
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\udc00")", "invalid unicode code point at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(parse_error(text), error);
  }
}

TEST(StrictJson, RefusesHostileNesting) {
  // Ordinary depth must stay usable: 100 nested arrays are accepted, so a lower recursion limit
  // would fail here.
  EXPECT_NO_THROW(vm::parse_json_strict(std::string(100, '[') + std::string(100, ']')));
  // The brackets balance, so depth is the only reason to refuse this text. The parser has to stop
  // at its limit before 100000 levels exhaust the stack, which would crash the test program
  // instead of raising an error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_NE(parse_error(deep).find("recursion limit exceeded"), std::string::npos);
}

TEST(StrictJson, KeepsKeyOrderAndNumberKinds) {
  // The keys are deliberately out of alphabetical order, so a container that sorts them would
  // print a, b, m, z. 1.0 must remain a float and print with its fraction, because the integer
  // readers tell the two kinds apart.
  const Json v = vm::parse_json_strict(R"({"z":3,"a":-3,"m":1.0,"b":"x"})");
  EXPECT_EQ(vm::to_compact(v), R"({"z":3,"a":-3,"m":1.0,"b":"x"})");
  EXPECT_TRUE(v["z"].is_number_integer());
  EXPECT_TRUE(v["a"].is_number_integer());
  EXPECT_TRUE(v["m"].is_number_float());
}

TEST(ToCompact, NonFiniteAsNullInvalidUtf8ReplacedOrderKept) {
  // Built in code because the strict parser refuses NaN, infinities and the lone FF byte. The
  // writer has to cope with them: non-finite numbers become null, and FF becomes EF BF BD, the
  // UTF-8 form of U+FFFD.
  Json v = Json::object();
  v["zeta"] = std::nan("");
  v["alpha"] = INFINITY;
  v["mid"] = -INFINITY;
  v["s"] = std::string("a\xFFz");
  v["list"] = Json::array({1, 2.5, nullptr});
  EXPECT_EQ(vm::to_compact(v),
            "{\"zeta\":null,\"alpha\":null,\"mid\":null,\"s\":\"a\xEF\xBF\xBDz\",\"list\":[1,2.5,null]}");
}

using Reader = std::function<void(const Json&)>;

TEST(FieldReaders, ErrorTexts) {
  // The readers return different types, so each is wrapped in a lambda that drops the result and
  // fits the one Reader signature. They all read the key "k", which keeps the expected messages
  // uniform.
  const Reader str = [](const Json& o) { vm::read_string(o, "k"); };
  const Reader boolean = [](const Json& o) { vm::read_bool(o, "k"); };
  const Reader number = [](const Json& o) { vm::read_number(o, "k"); };
  const Reader i64 = [](const Json& o) { vm::read_int(o, "k"); };
  const Reader u64 = [](const Json& o) { vm::read_uint(o, "k"); };
  const Reader obj = [](const Json& o) { vm::read_object(o, "k"); };
  const Reader arr = [](const Json& o) { vm::read_array(o, "k"); };
  const Reader opt_str = [](const Json& o) { vm::read_opt_string(o, "k"); };
  const Reader opt_int = [](const Json& o) { vm::read_opt_int(o, "k"); };
  // Rows point at the Reader objects above, which live until the test ends. "Invalid type" means
  // the wrong kind of value, "invalid value" an integer that does not fit: 18446744073709551615
  // exceeds the i64 maximum, and -1 is below zero for u64. Floats are quoted from the parsed
  // value, so 1e3 appears as `1000.0`. A document that is not an object is itself refused with
  // "expected a map".
  const struct {
    std::string_view json;
    const Reader* reader;
    std::string_view error;
  } cases[] = {
      {R"({})", &str, "missing field `k`"},
      {R"({"other":1})", &boolean, "missing field `k`"},
      {R"({"k":"x"})", &boolean, "invalid type: string \"x\", expected a boolean"},
      {R"({"k":"a\"b\\c\n"})", &boolean, R"(invalid type: string "a\"b\\c\n", expected a boolean)"},
      {R"({"k":3})", &str, "invalid type: integer `3`, expected a string"},
      {R"({"k":-7})", &str, "invalid type: integer `-7`, expected a string"},
      {R"({"k":1.5})", &str, "invalid type: floating point `1.5`, expected a string"},
      {R"({"k":2.0})", &str, "invalid type: floating point `2.0`, expected a string"},
      {R"({"k":1e300})", &str, "invalid type: floating point `1e300`, expected a string"},
      {R"({"k":1.5e-7})", &str, "invalid type: floating point `1.5e-7`, expected a string"},
      {R"({"k":0.001})", &str, "invalid type: floating point `0.001`, expected a string"},
      {R"({"k":true})", &str, "invalid type: boolean `true`, expected a string"},
      {R"({"k":null})", &str, "invalid type: null, expected a string"},
      {R"({"k":{}})", &str, "invalid type: map, expected a string"},
      {R"({"k":[]})", &str, "invalid type: sequence, expected a string"},
      {R"({"k":"1"})", &number, "invalid type: string \"1\", expected f64"},
      {R"({"k":1.5})", &i64, "invalid type: floating point `1.5`, expected i64"},
      {R"({"k":1.0})", &i64, "invalid type: floating point `1.0`, expected i64"},
      {R"({"k":-2.0})", &i64, "invalid type: floating point `-2.0`, expected i64"},
      {R"({"k":1e3})", &i64, "invalid type: floating point `1000.0`, expected i64"},
      {R"({"k":3.0})", &u64, "invalid type: floating point `3.0`, expected u64"},
      {R"({"k":4.0})", &opt_int, "invalid type: floating point `4.0`, expected i64"},
      {R"({"k":18446744073709551615})", &i64, "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"k":-1})", &u64, "invalid value: integer `-1`, expected u64"},
      {R"({"k":false})", &u64, "invalid type: boolean `false`, expected u64"},
      {R"({"k":[1]})", &obj, "invalid type: sequence, expected a map"},
      {R"({"k":{}})", &arr, "invalid type: map, expected a sequence"},
      {R"([1])", &str, "invalid type: sequence, expected a map"},
      {R"({"k":5})", &opt_str, "invalid type: integer `5`, expected a string"},
      {R"({"k":"5"})", &opt_int, "invalid type: string \"5\", expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " -> " + std::string(c.error));
    // Parsed outside the try block, so a refusal by the parser cannot be mistaken for the reader's
    // own error.
    const Json v = vm::parse_json_strict(c.json);
    try {
      (*c.reader)(v);
      // Reached only if the reader did not throw. The failure is recorded without leaving the
      // loop, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const vm::JsonError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(FieldReaders, ValuesAndOptionalForms) {
  const Json v = vm::parse_json_strict(
      R"({"s":"x","b":true,"n":3,"f":2.5,"w":4.0,"neg":-4,"nul":null,"o":{"a":1},"l":[1]})");
  EXPECT_EQ(vm::read_string(v, "s"), "x");
  EXPECT_TRUE(vm::read_bool(v, "b"));
  EXPECT_DOUBLE_EQ(vm::read_number(v, "n"), 3.0);  // integers are numbers
  EXPECT_DOUBLE_EQ(vm::read_number(v, "f"), 2.5);
  // A number written with a fraction is no integer, even a whole one: the interface sends
  // integers without one, so "4.0" is a caller's fault.
  EXPECT_THROW(vm::read_int(v, "w"), vm::JsonError);
  // The sign is not the issue: 4.0 would fit an unsigned integer, but it was stored as a float.
  EXPECT_THROW(vm::read_uint(v, "w"), vm::JsonError);
  EXPECT_EQ(vm::read_int(v, "neg"), -4);
  EXPECT_EQ(vm::read_uint(v, "n"), 3u);
  EXPECT_EQ(vm::read_object(v, "o").size(), 1u);
  EXPECT_EQ(vm::read_array(v, "l").size(), 1u);
  EXPECT_EQ(vm::read_opt_string(v, "s"), "x");
  // An explicit null and a missing key both read as nullopt. A present value of the wrong type
  // still throws, as the ErrorTexts rows for the optional readers show.
  EXPECT_EQ(vm::read_opt_string(v, "nul"), std::nullopt);
  EXPECT_EQ(vm::read_opt_string(v, "absent"), std::nullopt);
  EXPECT_EQ(vm::read_opt_int(v, "neg"), -4);
  EXPECT_EQ(vm::read_opt_uint(v, "n"), 3u);
  EXPECT_EQ(vm::read_opt_bool(v, "nul"), std::nullopt);
  EXPECT_EQ(vm::read_opt_number(v, "f"), 2.5);
}

TEST(FieldReaders, RefuseUnknownKeys) {
  // Two keys in a known order: with no allowed names both are unknown, and the message names `a`,
  // the first in the document. The ending changes with the number of allowed names: none, one, two
  // joined by "or", or a list from three on.
  const Json v = vm::parse_json_strict(R"({"a":1,"x":2})");
  EXPECT_NO_THROW(vm::refuse_unknown_keys(v, {"a", "x"}));
  // initializer_list cannot be stored in a table (its array would dangle): one call per row.
  const std::pair<std::function<void()>, std::string_view> cases[] = {
      {[&] { vm::refuse_unknown_keys(v, {}); }, "unknown field `a`, there are no fields"},
      {[&] { vm::refuse_unknown_keys(v, {"a"}); }, "unknown field `x`, expected `a`"},
      {[&] { vm::refuse_unknown_keys(v, {"a", "b"}); }, "unknown field `x`, expected `a` or `b`"},
      {[&] { vm::refuse_unknown_keys(v, {"a", "b", "c"}); }, "unknown field `x`, expected one of `a`, `b`, `c`"},
  };
  for (const auto& [call, error] : cases) {
    try {
      call();
      ADD_FAILURE() << error;
    } catch (const vm::JsonError& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
  }
}

// The appenders write exactly what to_compact writes for the same value, so an answer written
// with them reads the same as one built as a Json tree.
TEST(JsonAppenders, WriteTheCompactTextOfTheSameValue) {
  // The buffer starts with 'x' and the expected text carries the same prefix, so an appender that
  // cleared or overwrote earlier content would fail.
  auto text = [](auto append) {
    vm::JsonText out{'x'};
    append(out);
    return std::string(out.begin(), out.end());
  };
  // Holds the bytes 0 to 127, so every control character, the quote, the backslash and DEL are
  // compared in one string.
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  // Mixes valid text with ill-formed UTF-8, since both writers must replace bad bytes in the same
  // way. The explicit length 10 keeps the part after the NUL; without it the string would end at
  // "nul".
  const std::string strings[] = {"", "plain", "a\"b\\c/d", every_ascii, "é€😀 déjà", "\xC3", "ok\xFF\xFEok",
                                 "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 past U+10FFFF", "\xE0\x80\xAF overlong",
                                 std::string("nul\0inside", 10)};
  for (const std::string& s : strings)
    EXPECT_EQ(text([&](vm::JsonText& o) { vm::append_json_string(o, s); }), "x" + vm::to_compact(Json(s)))
        << vm::to_compact(Json(s));
  // INT64_MIN is the edge case: its magnitude does not fit in int64_t, so a writer that simply
  // negates the value would overflow.
  const int64_t integers[] = {0, -1, 42, INT64_MIN, INT64_MAX};
  for (int64_t v : integers)
    EXPECT_EQ(text([&](vm::JsonText& o) { vm::append_json_number(o, v); }), "x" + vm::to_compact(Json(v)));
  // Includes negative zero, both exponent signs and the non-finite values, which must come out as
  // null here too.
  const double doubles[] = {0.0, -0.0, 1.0, 1.5, 0.1, 1e300, -2.5e-8, 123456789.125, NAN, INFINITY, -INFINITY};
  for (double v : doubles)
    EXPECT_EQ(text([&](vm::JsonText& o) { vm::append_json_number(o, v); }), "x" + vm::to_compact(Json(v))) << v;
}

}  // namespace
