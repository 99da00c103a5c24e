// One embedded text subtitle track, returned whole: ASS for ASS and SSA tracks, SRT otherwise.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace vm {
class FfmpegState;
}

namespace vm::proxy {

inline constexpr std::chrono::seconds kSubtitleTimeout{30};

// FFmpeg copies (or converts) the track into a private 0700 folder made for this call, which
// is removed on every path. Throws ProxyError or FfmpegError with the interface's texts.
std::string proxy_extract_subtitle_track(const FfmpegState& ffmpeg, const std::string& source, uint32_t subtitle_index,
                                         const std::string& codec,
                                         std::chrono::milliseconds timeout = kSubtitleTimeout);

}  // namespace vm::proxy
