/*
 * Reduces FFmpeg's error output to what explains a failure. The summary trims each line, drops
 * noise and sorts the rest into errors, other lines and indented lines, then prints the tail of
 * the best group that is not empty. Separate functions match known causes to a French sentence and
 * strip banner lines from a text. Matching is by plain substrings, mostly on lowercased copies, so
 * the needles must be written in lower case there.
 */
#include "engines/ffmpeg/error_summary.hpp"

#include <algorithm>
#include <array>

#include "engines/ffmpeg/text.hpp"

namespace vm {

namespace {

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 file names pass through as they
// are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains_any(const std::string& haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return haystack.find(n) != std::string::npos; });
}

// The text after a leading "[name @ 0x…] " tag, and the tag's name.
std::string_view untagged(std::string_view line, std::string_view& tag) {
  // "[libx264 @ 0x55] frame I:1" gives the tag "libx264" and returns "frame I:1". Without a
  // closing "] " the line comes back whole and the tag stays empty. Both views point into `line`.
  tag = {};
  if (!line.starts_with('[')) return line;
  const auto close = line.find("] ");
  if (close == std::string_view::npos) return line;
  tag = line.substr(1, line.find_first_of(" ]", 1) - 1);
  return line.substr(close + 2);
}

// The banner's and the stream dump's lines are indented.
bool is_dump(std::string_view raw) { return ffmpeg_text::space_at(raw, 0) > 0; }

// Banner heads, progress and the encoders' end statistics.
bool is_noise(std::string_view raw) {
  // Expects a line already trimmed at both ends, so blank lines arrive empty and are dropped here.
  if (raw.empty()) return true;
  std::string_view tag;
  const std::string_view text = untagged(raw, tag);
  const std::string l = lower(text);
  static constexpr std::array kLeads = {"ffmpeg version", "ffprobe version", "input #", "output #", "stream mapping:",
                                        "press [q]", "frame=", "size=", "last message repeated"};
  for (std::string_view lead : kLeads)
    if (l.starts_with(lead)) return true;
  if (contains_any(l, {"muxing overhead", " fps=", "speed="})) return true;
  // These words count as noise only on an encoder's own lines: "core " or "profile " could just as
  // well stand in a real message from elsewhere. A tagged line with none of them is kept.
  if (tag == "libx264" || tag == "libx265" || tag == "aac" || raw.starts_with("x265 [info]") ||
      raw.starts_with("encoded "))
    return contains_any(l, {"frame i:", "frame p:", "frame b:", "mb i ", "mb p ", "mb b ", "coded y,u", "i16 v,h",
                            "i8 v,h", "i4 v,h", "i8c dc", "8x8 transform", "weighted p-frames", "ref p l0", "ref b l0",
                            "kb/s:", "consecutive b-frames", "direct mvs", "final ratefactor", "using cpu",
                            "profile ", "core ", "qavg:", "encoded ", "[info]"});
  return false;
}

bool names_an_error(std::string_view line) {
  const std::string l = lower(line);
  return contains_any(l, {"error", "failed", "no such", "invalid", "matches no streams", "not found", "could not",
                          "cannot", "unable to", "permission denied", "not supported", "unsupported",
                          "does not contain", "no space left"});
}

}  // namespace

std::string ffmpeg_error_summary(const std::vector<std::string>& lines, std::size_t max_lines) {
  // Views into `lines`; the text is copied only when `out` is built.
  std::vector<std::string_view> errors, others, indented;
  for (const auto& raw : lines) {
    std::string_view line = ffmpeg_text::trim_end(raw);
    // Must be read before trim_start, which removes the indentation it looks for.
    const bool dump = is_dump(line);
    line = ffmpeg_text::trim_start(line);
    if (is_noise(line)) continue;
    auto& list = dump ? indented : names_an_error(line) ? errors : others;
    // Compared with the last entry of the same list, so an error repeated around an unrelated line
    // is still written once. The sequence A, B, A within one list keeps all three.
    if (list.empty() || list.back() != line) list.push_back(line);
  }
  // An indented line counts only when nothing else was written.
  const auto& kept = !errors.empty() ? errors : !others.empty() ? others : indented;
  const std::size_t from = kept.size() > max_lines ? kept.size() - max_lines : 0;
  std::string out;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (i > from) out += '\n';
    out += kept[i];
  }
  return out;
}

std::string ffmpeg_known_cause(std::string_view text) {
  // The groups are tried from top to bottom and the first match wins, wherever it stands in the
  // text.
  const std::string l = lower(text);
  // In the order a failure shows them: a full disk also makes the muxer's write "fail".
  if (contains_any(l, {"no space left on device", "disk quota exceeded", "file too large"}))
    return "disque plein : le fichier n'a pas pu être écrit en entier";
  if (contains_any(l, {"permission denied", "read-only file system", "operation not permitted"}))
    return "accès refusé au fichier ou à son dossier";
  if (contains_any(l, {"no such file or directory"})) return "fichier introuvable";
  if (contains_any(l, {"invalid data found when processing input", "moov atom not found", "could not find codec parameters",
                       "does not contain any stream", "end of file"}))
    return "fichier illisible ou endommagé";
  return "";
}

std::string ffmpeg_error_summary(std::string_view text, std::size_t max_lines) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Runs one step past the end so that a last line without a line end is also taken.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      // In "a\r\nb" the '\r' ends "a" and the '\n' then finds nothing between, so a two-character
      // line end adds no empty line.
      if (i > start) lines.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return ffmpeg_error_summary(lines, max_lines);
}

bool is_ffmpeg_banner_line(std::string_view line) {
  if (line.starts_with("ffmpeg version ") || line.starts_with("ffprobe version ")) return true;
  // Apart from the version line, the banner is indented; the same words at the start of a line
  // belong to some other message.
  if (!line.starts_with("  ")) return false;
  const std::string_view t = ffmpeg_text::trim_start(line);
  if (t.starts_with("built with ") || t.starts_with("configuration:")) return true;
  // "libavutil      59. 39.100 / 59. 39.100"
  if (!t.starts_with("lib")) return false;
  const auto space = t.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view rest = ffmpeg_text::trim_start(t.substr(space));
  // Asks for a digit after the name and a " / " between two versions, so that an indented message
  // merely starting with "lib" is not taken for the banner.
  return !rest.empty() && rest[0] >= '0' && rest[0] <= '9' && rest.find(" / ") != std::string_view::npos;
}

std::string without_ffmpeg_banner(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    // The line feed stays part of the line, so kept lines are copied exactly; `bare` loses its
    // line end only for the test.
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(at, end - at);
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (!is_ffmpeg_banner_line(bare)) out += line;
    at = end;
  }
  return out;
}

}  // namespace vm
