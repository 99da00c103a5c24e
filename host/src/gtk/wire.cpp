/*
 * Converts between the text a page exchanges with the host and the host's own values. An incoming
 * message is split into a command name and the untouched text of its arguments; answers go back as
 * a JSON envelope, and events as a line of script. Two address tests decide which URIs are the
 * application's pages and which name a command. The scanner keeps its position for a single
 * message, and the functions share no changing state.
 */
#include "velmaris/host/webview_wire.hpp"

#include "velmaris/host/assets.hpp"
#include "velmaris/host/config.hpp"
#include "velmaris/host/encoded_answer.hpp"

namespace vm::host {

namespace {

// Walks the top level of the message; the values themselves are only delimited here.
class MessageScanner {
 public:
  // Just a view is kept, so the text must outlive the scanner. The position is not reset, so one
  // scanner serves one run().
  explicit MessageScanner(std::string_view text) : text_(text) {}

  // Accepts one object with the keys `cmd` (required) and `args` (optional), in either order. For
  // {"cmd":"title","args":{"a":1}} the result is title and the exact text {"a":1}; without `args`
  // the text keeps its default.
  PageCall run() {
    PageCall call;
    bool have_cmd = false, have_args = false;
    skip_space();
    expect('{');
    skip_space();
    if (peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_space();
        std::string key = decode_string(scan_string());
        skip_space();
        expect(':');
        skip_space();
        std::string_view value = scan_value();
        if (key == "cmd") {
          if (have_cmd) fail("duplicate key `cmd`");
          have_cmd = true;
          Json cmd = parse_json_strict(value);
          if (!cmd.is_string()) throw JsonError("invalid type: " + json_type_text(cmd) + ", expected a string for `cmd`");
          call.cmd = cmd.get<std::string>();
        } else if (key == "args") {
          if (have_args) fail("duplicate key `args`");
          have_args = true;
          call.args_text = std::string(value);
        } else {
          fail("unknown key `" + key + "`");
        }
        skip_space();
        // After a comma the loop demands another key, so a trailing comma before the closing brace
        // is an error.
        char c = next();
        if (c == '}') break;
        if (c != ',') fail("expected `,` or `}`");
      }
    }
    skip_space();
    if (pos_ != text_.size()) fail("trailing characters");
    if (!have_cmd) throw JsonError("missing field `cmd`");
    return call;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw JsonError(what + " at byte " + std::to_string(pos_));
  }
  // '\0' can mean the end or a real NUL byte; where that matters, `pos_` must be compared with the
  // size.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  char next() {
    if (pos_ >= text_.size()) fail("unexpected end of message");
    return text_[pos_++];
  }
  void expect(char c) {
    if (next() != c) {
      // next() has already moved on; stepping back makes the error name the byte that did not
      // match.
      --pos_;
      fail(std::string("expected `") + c + "`");
    }
  }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }
  std::string_view scan_string() {
    size_t start = pos_;
    expect('"');
    for (;;) {
      char c = next();
      if (c == '\\') {
        next();
      } else if (c == '"') {
        // The quotes stay in the result, because decode_string() parses it as a complete JSON
        // string.
        return text_.substr(start, pos_ - start);
      }
    }
  }
  static std::string decode_string(std::string_view raw) { return parse_json_strict(raw).get<std::string>(); }
  std::string_view scan_value() {
    size_t start = pos_;
    char c = peek();
    if (c == '"') return scan_string();
    if (c == '{' || c == '[') {
      int depth = 0;
      // Finds the bracket that closes the first one: {"a":[1]} takes the depth through 1, 2, 1, 0.
      // Both kinds of bracket share one counter, and whether they pair up is not checked here.
      do {
        char d = peek();
        if (d == '"') {
          // Strings are skipped whole, so a bracket inside one, as in {"a":"}"}, does not change
          // the depth.
          scan_string();
          continue;
        }
        // Moves on even at the end of the text, where it passes the size; that is how the end is
        // told from a NUL byte.
        ++pos_;
        if (d == '{' || d == '[') ++depth;
        else if (d == '}' || d == ']') --depth;
        else if (d == '\0' && pos_ > text_.size()) fail("unexpected end of message");
      } while (depth > 0);
      return text_.substr(start, pos_ - start);
    }
    while (pos_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[pos_]) == std::string_view::npos) ++pos_;
    // Nothing stood before the delimiter, as in {"cmd":,}.
    if (pos_ == start) fail("expected a value");
    return text_.substr(start, pos_ - start);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

PageCall split_page_message(std::string_view text) { return MessageScanner(text).run(); }

std::string answer_envelope(Answer&& answer) {
  // An encoded answer is sent as it stands, without another envelope around it.
  if (is_encoded(answer)) {
    const JsonText text = take_encoded(answer);
    return std::string(text.begin(), text.end());
  }
  Json envelope = Json::object();
  // A successful answer of 3 becomes {"ok":3}; a failed one has its value under "error".
  envelope[answer.ok ? "ok" : "error"] = std::move(answer.value);
  return to_compact(envelope);
}

// The payload is encoded twice, so the page's function receives it as a string of JSON: {"x":1} is
// passed as "{\"x\":1}". The && test makes the script do nothing on a page that has not defined
// the function.
std::string event_script(const std::string& name, const Json& payload) {
  // Compact JSON of a string is a valid JS string literal (U+2028/U+2029 included since ES2019).
  return "window.__velmaris_event&&window.__velmaris_event(" + to_compact(Json(name)) + "," +
         to_compact(Json(to_compact(payload))) + ")";
}

namespace {

// The part after "<scheme>://localhost" when `uri` has exactly that scheme and host.
std::optional<std::string_view> after_localhost(std::string_view uri, std::string_view scheme) {
  std::string prefix = std::string(scheme) + "://localhost";
  if (uri.size() < prefix.size() || uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  // The host must end here. Without this test "localhost.example" or "localhost:80" would pass as
  // localhost.
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  return rest;
}

}  // namespace

bool is_app_page(std::string_view uri) { return after_localhost(uri, kAppScheme).has_value(); }

std::optional<std::string> raw_command_name(std::string_view uri) {
  auto rest = after_localhost(uri, kIpcScheme);
  if (!rest || rest->empty() || (*rest)[0] != '/') return std::nullopt;
  std::string_view path = rest->substr(1);
  // The query is cut off before decoding, so an encoded question mark stays in the name:
  // /a%3Fb?x=1 gives a?b.
  path = path.substr(0, path.find_first_of("?#"));
  std::string name = percent_decode(path);
  if (name.empty()) return std::nullopt;
  return name;
}

const std::string& browser_defaults_script() {
  static const std::string script = R"JS((function () {
  var ctrlKeys = { f: 1, g: 1, j: 1, r: 1, u: 1, o: 1, p: 1 };
  function blocked(e) {
    var key = (e.key || '').toLowerCase();
    if (key === 'f5' || key === 'f7') return true;
    if (!e.ctrlKey || e.altKey || e.metaKey) return false;
    if (key === 'tab') return true;
    if (key === 'i') return e.shiftKey;
    return ctrlKeys[key] === 1;
  }
  // Last in the press's way: the page's own shortcut listener (which leaves alone a press whose
  // default an earlier listener cancelled) sees Ctrl+G or Ctrl+R first and stops it there.
  window.addEventListener('keydown', function (e) {
    if (blocked(e)) e.preventDefault();
  });
  window.addEventListener('contextmenu', function (e) {
    e.preventDefault();
  }, true);
})();)JS";
  return script;
}

}  // namespace vm::host
