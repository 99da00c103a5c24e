// Decimal numbers as FFprobe and HLS playlists write them.
#pragma once
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

namespace vm::proxy {

// A decimal floating-point number filling the whole text: an optional sign, digits with an
// optional fraction and exponent, or "inf"/"infinity"/"nan". No white space is skipped.
inline std::optional<double> parse_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    const auto e = s.find_first_of("eE");
    value = (e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-')
                ? 0.0
                : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace vm::proxy
