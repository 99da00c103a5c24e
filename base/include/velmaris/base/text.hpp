// Formatting helpers for error and log texts whose exact shape callers rely on.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vm {

// Exit status as "Some(n)" or "None" (killed by a signal / not known).
std::string exit_status_text(std::optional<int> code);

// A path or string in debug quotes: "\"/a b/c\"", with \" \\ \n \r \t and \u{..} escapes for
// other control characters; invalid UTF-8 bytes are written as \u{fffd}.
std::string debug_quoted(std::string_view text);

// Bytes as UTF-8 text: every invalid sequence becomes U+FFFD (one per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Bytes of the Unicode white-space character (the White_Space property: ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) that starts at
// text[i], or 0 when none starts there. Async-signal-safe (no allocation).
size_t white_space_len(std::string_view text, size_t i);

// errno as the C library's text followed by " (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// "{}" placeholders replaced in order by the arguments (extra placeholders stay as they are).
std::string format_braces(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace vm
