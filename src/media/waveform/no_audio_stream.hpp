// Whether a failed FFmpeg run failed only because its first input has no sound to decode, read
// from what FFmpeg wrote on its standard error: it lists the streams of each input it opened
// ("Input #0, ..." then "  Stream #0:0...: Video: ...") and, when the command asked for sound
// the input lacks, refuses to select a stream ("Output file does not contain any stream", or
// "Stream specifier ':a' ... matches no streams" for a filter graph). Both must be there, so a
// decoding failure, an unreadable file or a second input without sound stay failures.
#pragma once
#include <string_view>

namespace vm::waveform {

bool ffmpeg_found_no_audio_stream(std::string_view stderr_text);

}  // namespace vm::waveform
