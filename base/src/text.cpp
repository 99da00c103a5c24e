/*
 * Turns exit codes, errno values and raw bytes into text for messages. The UTF-8 functions decode
 * one step at an index with next_utf8 and let the step's length say how far to go on. That length
 * is at least 1 even for invalid bytes, so the loops always advance and end.
 */
#include "velmaris/base/text.hpp"

#include <cstdio>
#include <cstring>

#include "utf8.hpp"

namespace vm {

using detail::next_utf8;

std::string exit_status_text(std::optional<int> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const auto step = next_utf8(text, i);
    if (!step.ok) {
      // Each maximal invalid subpart becomes one escape. A validly encoded U+FFFD takes the
      // default branch and is copied as it is, so the two stay distinguishable.
      out += "\\u{fffd}";
    } else {
      const uint32_t cp = step.cp;
      switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;  // as Rust's Debug writes it
        default:
          if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
            out += buf;
          } else {
            out.append(text.substr(i, step.len));
          }
      }
    }
    i += step.len;
  }
  out += '"';
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto step = next_utf8(bytes, i);
    if (step.ok)
      out.append(bytes.substr(i, step.len));
    else
      out += "\xEF\xBF\xBD";
    i += step.len;
  }
  return out;
}

size_t white_space_len(std::string_view text, size_t i) {
  // Zero means both "no white space here" and "end of text", so a caller's skipping loop stops at
  // either.
  if (i >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  const detail::Utf8Step step = detail::next_utf8(text, i);
  if (!step.ok) return 0;
  const uint32_t cp = step.cp;
  const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? step.len : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto step = next_utf8(bytes, i);
    if (!step.ok) return false;
    i += step.len;
  }
  return true;
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r: returns a pointer that may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string format_braces(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  auto arg = args.begin();
  size_t i = 0;
  while (i < pattern.size()) {
    const size_t at = pattern.find("{}", i);
    // Surplus arguments are dropped and surplus placeholders stay: "{} of {}" with only "3" gives
    // "3 of {}". Inserted text is not searched again, so an argument may itself contain braces.
    if (at == std::string_view::npos || arg == args.end()) break;
    out.append(pattern.substr(i, at - i));
    out.append(*arg++);
    i = at + 2;
  }
  out.append(pattern.substr(i));
  return out;
}

}  // namespace vm
