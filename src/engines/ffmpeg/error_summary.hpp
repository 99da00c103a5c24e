// What an FFmpeg run's error output says about its failure, in a few lines: FFmpeg writes its
// banner, the stream dump and the encoders' end statistics to the same output as the cause.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr std::size_t kErrorSummaryLines = 5;

// The lines that name an error ("Error …", "… failed", "No such …", "Invalid …", "Could not …",
// a map that "matches no streams", ...), the last `max_lines` of them in their order, repeats
// written once; without such a line, the last `max_lines` lines that are neither banner, stream
// dump, progress nor statistics (the indented lines of the dump, trimmed, only when nothing else
// was written). Joined with line feeds; "" when nothing is left.
std::string ffmpeg_error_summary(const std::vector<std::string>& lines, std::size_t max_lines = kErrorSummaryLines);
// The same for the whole error output, split at line ends (and at carriage returns, which
// FFmpeg's progress line uses).
std::string ffmpeg_error_summary(std::string_view text, std::size_t max_lines = kErrorSummaryLines);

// A French sentence for the causes a user can act on, read from FFmpeg's error output: a full
// disk, a refused file or folder, an input that cannot be read or is not there. "" when the
// output names none of them (the summary above then says what FFmpeg said).
std::string ffmpeg_known_cause(std::string_view text);

// The lines of FFmpeg's banner: "ffmpeg version …", then the indented "built with …",
// "configuration: …" and library version lines. An error message quoting the last lines of the
// output leaves them out (they go to the log), so the cause is what the user reads.
bool is_ffmpeg_banner_line(std::string_view line);
// `text` without its banner lines, other lines as they were (line feeds kept).
std::string without_ffmpeg_banner(std::string_view text);

}  // namespace vm
