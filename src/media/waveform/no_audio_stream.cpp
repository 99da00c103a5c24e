/*
 * Scans the text once, line by line, and sets three flags that are combined only at the end, so
 * the order of the lines does not matter.
 */
#include "media/waveform/no_audio_stream.hpp"

namespace vm::waveform {

bool ffmpeg_found_no_audio_stream(std::string_view text) {
  bool listed_first_input = false;
  bool first_input_has_audio = false;
  bool selection_failed = false;
  std::size_t at = 0;
  // The last line sets `at` to size + 1, which ends the loop; an empty text makes one pass over an
  // empty line.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("Input #0,")) listed_first_input = true;
    // Streams of a second input read "Stream #1:" and do not count.
    const std::size_t stream = line.find("Stream #0:");
    if (stream != std::string_view::npos && line.find(": Audio:", stream) != std::string_view::npos)
      first_input_has_audio = true;
    if (line.find("does not contain any stream") != std::string_view::npos ||
        (line.find("Stream specifier ") != std::string_view::npos && line.find("matches no streams") != std::string_view::npos))
      selection_failed = true;
  }
  return listed_first_input && !first_input_has_audio && selection_failed;
}

}  // namespace vm::waveform
