/*
 * Reads JSON text into Json values under strict rules, pulls typed fields out of those values, and
 * writes strings and numbers back as JSON text. Parsing is recursive descent over one cursor and
 * ends at the first error, thrown as a JsonError with line and column. The field readers share one
 * path: look the key up in an object, then convert the value through a checker that throws when
 * the kind or range doesn't fit. Their messages take the description of the value found from
 * json_type_text. The append functions add to the end of a caller's buffer and don't put commas or
 * colons between values.
 */
#include "velmaris/base/json.hpp"
#include "velmaris/base/json_text.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "utf8.hpp"
#include "velmaris/base/text.hpp"

namespace vm {
namespace {

// Deeper documents are refused rather than risking the stack on hostile input.
constexpr int kMaxDepth = 128;

// One instance parses one document: the cursor moves forward and is not reset, and an error leaves
// by exception with the state as it was.
class StrictParser {
 public:
  explicit StrictParser(std::string_view s) : s_(s) {}

  Json document() {
    skip_ws();
    Json v = value();
    skip_ws();
    // Values stop at their own last byte, so leftovers surface here: in `1 2` the 2 is reported as
    // trailing characters.
    if (i_ < s_.size()) fail("trailing characters", i_);
    return v;
  }

 private:
  // A view, not a copy, so the text must outlive the parser. The values built from it own their
  // strings.
  std::string_view s_;
  // Index of the next unread byte; it equals the size of the text once all input is consumed.
  size_t i_ = 0;
  // Number of arrays and objects open at the cursor, raised by enter() and lowered at each closing
  // bracket.
  int depth_ = 0;

  // `at` is the offending byte; at the end of input the last byte is named instead.
  [[noreturn]] void fail(const std::string& what, size_t at) const {
    // The line is counted from the start of the text here, so parsing itself needn't track lines.
    // Columns count bytes, not characters.
    size_t line = 1, line_start = 0;
    const size_t end = std::min(at, s_.size());
    for (size_t k = 0; k < end; ++k)
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    // Columns start at 1. For `[1,` the input ends at offset 3, and the result is column 3, the
    // comma.
    const size_t column = at >= s_.size() ? s_.size() - line_start : at - line_start + 1;
    throw JsonError(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  bool eof() const { return i_ >= s_.size(); }
  // Reads without a bounds check, so eof() must have been ruled out first.
  char peek() const { return s_[i_]; }

  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  // Picks the parser from the first byte, which must not be whitespace: callers skip that
  // beforehand. Arrays and objects call back into this, so nesting in the text becomes nesting on
  // the stack.
  Json value() {
    if (eof()) fail("EOF while parsing a value", i_);
    switch (peek()) {
      case '{': return object();
      case '[': return array();
      case '"': {
        // string() expects the opening quote to be consumed already, while the other branches
        // start on their own first byte.
        ++i_;
        return string();
      }
      case 't': return literal("true", Json(true));
      case 'f': return literal("false", Json(false));
      case 'n': return literal("null", Json(nullptr));
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
        fail("expected value", i_);
    }
  }

  // Compares byte by byte so that an error points at the first wrong letter. What follows the word
  // is left to the caller: `truex` matches here and fails afterwards on the x.
  Json literal(std::string_view word, Json v) {
    for (char c : word) {
      if (eof()) fail("EOF while parsing a value", i_);
      if (peek() != c) fail("expected ident", i_);
      ++i_;
    }
    return v;
  }

  void enter() {
    // Checked before the bracket is consumed, so the error points at the bracket that goes too
    // deep. 128 nested containers pass and the 129th fails.
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded", i_);
    ++i_;
  }

  Json array() {
    enter();
    Json arr = Json::array();
    skip_ws();
    // An empty array has to be caught before the loop, because the loop demands a value first.
    if (!eof() && peek() == ']') {
      ++i_;
      --depth_;
      return arr;
    }
    for (;;) {
      arr.push_back(value());
      skip_ws();
      if (eof()) fail("EOF while parsing a list", i_);
      if (peek() == ']') break;
      if (peek() != ',') fail("expected `,` or `]`", i_);
      ++i_;
      skip_ws();
      // Without this check `[1,]` would still fail, but in value() with the less helpful "expected
      // value".
      if (!eof() && peek() == ']') fail("trailing comma", i_);
    }
    ++i_;
    --depth_;
    return arr;
  }

  Json object() {
    enter();
    Json obj = Json::object();
    // Direct access to the underlying container, so that members can be emplaced as key and value.
    auto& members = obj.get_ref<Json::object_t&>();
    std::unordered_set<std::string> seen;
    skip_ws();
    if (!eof() && peek() == '}') {
      ++i_;
      --depth_;
      return obj;
    }
    for (;;) {
      if (eof()) fail("EOF while parsing an object", i_);
      if (peek() != '"') fail("key must be a string", i_);
      ++i_;
      std::string key = string().get<std::string>();
      // The set takes a copy, as the key is still moved into the object below. The cursor is past
      // the closing quote here, so i_ - 1 names that quote.
      if (!seen.insert(key).second) fail("duplicate key `" + key + "`", i_ - 1);
      skip_ws();
      if (eof()) fail("EOF while parsing an object", i_);
      if (peek() != ':') fail("expected `:`", i_);
      ++i_;
      skip_ws();
      Json v = value();
      members.emplace(std::move(key), std::move(v));
      skip_ws();
      if (eof()) fail("EOF while parsing an object", i_);
      if (peek() == '}') break;
      if (peek() != ',') fail("expected `,` or `}`", i_);
      ++i_;
      skip_ws();
      if (!eof() && peek() == '}') fail("trailing comma", i_);
    }
    ++i_;
    --depth_;
    return obj;
  }

  // Encodes one code point in one to four bytes: U+20AC becomes E2 82 AC. Surrogates are not
  // checked here; string() has refused or combined them before the call.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four hex digits, highest first, in either case, and leaves the cursor behind
  // them: `00e9` gives 0xE9.
  uint32_t hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) fail("EOF while parsing a string", i_);
      const char c = peek();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else fail("invalid escape", i_);
      v = (v << 4) | static_cast<uint32_t>(d);
      ++i_;
    }
    return v;
  }

  // Called just after the opening quote.
  Json string() {
    std::string out;
    for (;;) {
      if (eof()) fail("EOF while parsing a string", i_);
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return Json(std::move(out));
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
      if (c == '\\') {
        ++i_;
        if (eof()) fail("EOF while parsing a string", i_);
        const char e = peek();
        ++i_;
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            // Remembers the first hex digit, because hex4() moves the cursor on before the value
            // can be judged.
            const size_t at = i_;
            uint32_t cp = hex4();
            // A low surrogate is valid only as the second half of a pair, which is consumed below,
            // so one met here stands alone.
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("invalid unicode code point", at);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // At the end of the text substr gives a shorter piece, which also fails the
              // comparison, so no separate end check is needed.
              if (s_.substr(i_, 2) != "\\u") fail("lone leading surrogate in hex escape", i_);
              i_ += 2;
              const uint32_t low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape", i_ - 1);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default: fail("invalid escape", i_ - 1);
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      // Bytes from 0x80 up are taken one whole UTF-8 sequence at a time, so an invalid sequence is
      // refused rather than copied into the value.
      const auto step = detail::next_utf8(s_, i_);
      if (!step.ok) fail("invalid UTF-8", i_);
      out.append(s_.substr(i_, step.len));
      i_ += step.len;
    }
  }

  // Checks the JSON grammar by hand first, then converts the span it covered. The conversion
  // functions alone would accept forms JSON forbids, such as `01`.
  Json number() {
    const size_t start = i_;
    // Returns how many digits it consumed, so that callers can refuse an empty run, as in `1.` or
    // `1e`.
    auto digits = [&] {
      const size_t from = i_;
      while (!eof() && peek() >= '0' && peek() <= '9') ++i_;
      return i_ - from;
    };
    const bool negative = peek() == '-';
    if (negative) ++i_;
    if (eof()) fail("EOF while parsing a value", i_);
    if (peek() == '0') {
      ++i_;
      if (!eof() && peek() >= '0' && peek() <= '9') fail("invalid number", i_);
    } else if (digits() == 0) {
      fail("invalid number", i_);
    }
    // Turns false on a fraction or an exponent, so `1.0` and `1e3` become doubles even though
    // their values are whole.
    bool integral = true;
    if (!eof() && peek() == '.') {
      integral = false;
      ++i_;
      if (digits() == 0) fail(eof() ? "EOF while parsing a value" : "invalid number", i_);
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (digits() == 0) fail(eof() ? "EOF while parsing a value" : "invalid number", i_);
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (integral) {
      // Non-negative integers are stored as unsigned, which covers the range up to
      // 18446744073709551615; int_of and uint_of rely on both kinds being possible.
      if (negative) {
        int64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) return Json(v);
      } else {
        uint64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) return Json(v);
      }
      // Too large for 64 bits: kept as a double, as the usual JSON readers do.
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars does not say which way it overflowed; strtod in the C locale does.
      static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
      // strtod_l needs a terminating zero, which a slice of the input doesn't have.
      const std::string copy(first, last);
      d = strtod_l(copy.c_str(), nullptr, c_locale);
      // `1e400` comes back infinite and is refused, while `1e-400` comes back as zero and is kept.
      if (std::isinf(d)) fail("number out of range", start);
      return Json(d);  // underflow: zero or a subnormal
    }
    if (r.ec != std::errc() || !std::isfinite(d)) fail("number out of range", start);
    return Json(d);
  }
};

// Float text the way error messages elsewhere in the system print it: shortest round-trip
// digits, "1.0" for whole numbers, exponent form ("1e300", "1.5e-7") outside 1e-5..1e16.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  // Scientific form gives the shortest digits and the exponent separately, and the rest only
  // places the point. 1234.5 prints as `1.2345e+03`, so digits is `12345`, exp10 is 3 and kk is 4,
  // giving `1234.5`.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto epos = sci.find('e');
  int exp10 = std::stoi(sci.substr(epos + 1));
  std::string digits = sci.substr(0, epos);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  if (v == 0) return sign + "0.0";
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits
  std::string out;
  // The digits end before the point, so zeros fill the gap: 1500 has digits `15` and kk 4, giving
  // `1500.0`.
  if (kk >= length && kk <= 16) {
    out = digits + std::string(kk - length, '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out = digits.substr(0, kk) + "." + digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    // The point lies before the digits: 0.00015 has digits `15` and kk -3, giving three zeros
    // after `0.`.
    out = "0." + std::string(-kk, '0') + digits;
  } else if (length == 1) {
    out = digits + "e" + std::to_string(kk - 1);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return sign + out;
}

[[noreturn]] void invalid_type(const Json& v, std::string_view expected) {
  throw JsonError("invalid type: " + json_type_text(v) + ", expected " + std::string(expected));
}

// For a value of the right kind but outside the target's range, such as a negative number where
// u64 is expected; invalid_type covers the wrong kind.
[[noreturn]] void invalid_value(const Json& v, std::string_view expected) {
  throw JsonError("invalid value: " + json_type_text(v) + ", expected " + std::string(expected));
}

const Json& as_object(const Json& object) {
  if (!object.is_object()) invalid_type(object, "a map");
  return object;
}

// Returns null just for an absent key; a member holding JSON null yields a pointer to it. The
// pointer refers into the object, and a non-object throws.
const Json* find_field(const Json& object, std::string_view key) {
  const auto& o = as_object(object);
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// Treats a JSON null like an absent key, which is what the optional readers build on.
const Json* find_present(const Json& object, std::string_view key) {
  const Json* v = find_field(object, key);
  return v && !v->is_null() ? v : nullptr;
}

std::string string_of(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

bool bool_of(const Json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

// Integers are accepted too, but beyond 2^53 they may round: 9007199254740993 becomes
// 9007199254740992.
double number_of(const Json& v) {
  if (!v.is_number()) invalid_type(v, "f64");
  return v.get<double>();
}

int64_t int_of(const Json& v) {
  // Must come before the integer test, which is also true for unsigned values: a number above the
  // int64 maximum would otherwise be converted to a negative one instead of refused.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) invalid_value(v, "i64");
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  // A number written with a fraction or an exponent ("1.0", "1e3") is no integer, whatever its value.
  invalid_type(v, "i64");
}

uint64_t uint_of(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // Unsigned values have already returned, so this is a signed one, and the cast is exact once
  // negatives are refused.
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    if (i < 0) invalid_value(v, "u64");
    return static_cast<uint64_t>(i);
  }
  invalid_type(v, "u64");
}

}  // namespace

Json parse_json_strict(std::string_view text) { return StrictParser(text).document(); }

std::string to_compact(const Json& value) {
  // An indent of -1 keeps the output on one line, and false leaves non-ASCII characters as UTF-8.
  // The replace handler puts U+FFFD in place of invalid bytes, where the default handler would
  // throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Adds the bytes without escaping, so the text must already be valid JSON at that place.
void append_raw(JsonText& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Copies stretches that need no escape in one go. For `a"b` it writes `a`, then the escaped quote,
// and the final append after the loop adds `b`.
void append_json_string(JsonText& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    append_raw(out, to_compact(Json(std::string(text))));  // the writer's own replacement of bad bytes
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that the bytes of multi-byte characters compare as 0x80 and up instead of as
    // negative control characters.
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    append_raw(out, text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': append_raw(out, "\\\""); break;
      case '\\': append_raw(out, "\\\\"); break;
      case '\b': append_raw(out, "\\b"); break;
      case '\f': append_raw(out, "\\f"); break;
      case '\n': append_raw(out, "\\n"); break;
      case '\r': append_raw(out, "\\r"); break;
      case '\t': append_raw(out, "\\t"); break;
      default:
        append_raw(out, "\\u00");
        out.push_back(static_cast<uint8_t>(kHex[c >> 4]));
        out.push_back(static_cast<uint8_t>(kHex[c & 15]));
    }
  }
  append_raw(out, text.substr(run));
  out.push_back('"');
}

void append_json_number(JsonText& out, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion can't run out
  // of room.
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  append_raw(out, std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

void append_json_number(JsonText& out, double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) {
    append_raw(out, "null");
    return;
  }
  append_raw(out, Json(value).dump());
}

// Describes a value for error messages: scalars are shown with their content, containers by kind
// alone, so a large array doesn't flood the message.
std::string json_type_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::null:
    case Json::value_t::discarded: break;
  }
  return "null";
}

// A member that is present but null passes here, so read_string then reports an invalid type
// rather than a missing field.
const Json& require_field(const Json& object, std::string_view key) {
  const Json* v = find_field(object, key);
  if (!v) throw JsonError("missing field `" + std::string(key) + "`");
  return *v;
}

std::string read_string(const Json& object, std::string_view key) { return string_of(require_field(object, key)); }
bool read_bool(const Json& object, std::string_view key) { return bool_of(require_field(object, key)); }
double read_number(const Json& object, std::string_view key) { return number_of(require_field(object, key)); }
int64_t read_int(const Json& object, std::string_view key) { return int_of(require_field(object, key)); }
uint64_t read_uint(const Json& object, std::string_view key) { return uint_of(require_field(object, key)); }

// The reference points into the object passed in, so that object must outlive its use; the same
// holds for read_array.
const Json& read_object(const Json& object, std::string_view key) {
  const Json& v = require_field(object, key);
  if (!v.is_object()) invalid_type(v, "a map");
  return v;
}

const Json& read_array(const Json& object, std::string_view key) {
  const Json& v = require_field(object, key);
  if (!v.is_array()) invalid_type(v, "a sequence");
  return v;
}

// Gives nullopt for a missing or null member, but a value of the wrong type still throws. The
// other optional readers follow the same rule.
std::optional<std::string> read_opt_string(const Json& object, std::string_view key) {
  const Json* v = find_present(object, key);
  return v ? std::optional(string_of(*v)) : std::nullopt;
}
std::optional<double> read_opt_number(const Json& object, std::string_view key) {
  const Json* v = find_present(object, key);
  return v ? std::optional(number_of(*v)) : std::nullopt;
}
std::optional<int64_t> read_opt_int(const Json& object, std::string_view key) {
  const Json* v = find_present(object, key);
  return v ? std::optional(int_of(*v)) : std::nullopt;
}
std::optional<uint64_t> read_opt_uint(const Json& object, std::string_view key) {
  const Json* v = find_present(object, key);
  return v ? std::optional(uint_of(*v)) : std::nullopt;
}
std::optional<bool> read_opt_bool(const Json& object, std::string_view key) {
  const Json* v = find_present(object, key);
  return v ? std::optional(bool_of(*v)) : std::nullopt;
}

// Throws at the first unlisted key it meets, so further ones go unreported. The message names the
// known keys in the caller's order, such as "unknown field `c`, expected `a` or `b`".
void refuse_unknown_keys(const Json& object, std::initializer_list<std::string_view> known) {
  for (const auto& [k, v] : as_object(object).items()) {
    bool listed = false;
    for (auto name : known) listed = listed || name == k;
    if (listed) continue;
    std::string msg = "unknown field `" + k + "`, ";
    if (known.size() == 0) {
      msg += "there are no fields";
    } else if (known.size() == 1) {
      msg += "expected `" + std::string(*known.begin()) + "`";
    } else if (known.size() == 2) {
      msg += "expected `" + std::string(*known.begin()) + "` or `" + std::string(*(known.begin() + 1)) + "`";
    } else {
      msg += "expected one of ";
      bool first = true;
      for (auto name : known) {
        if (!first) msg += ", ";
        first = false;
        msg += "`" + std::string(name) + "`";
      }
    }
    throw JsonError(msg);
  }
}

}  // namespace vm
