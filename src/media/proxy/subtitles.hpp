// One embedded text subtitle track, returned whole: ASS for ASS and SSA tracks, SRT otherwise.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vm {
class FfmpegState;
}

namespace vm::proxy {

// FFmpeg demuxes the whole file for one track: its bound grows with the file, 30 s plus 1 s per
// 100 MB, so a long film on a slow disk is read rather than refused.
std::chrono::seconds subtitle_timeout(uint64_t file_size);

// FFmpeg copies (or converts) the track into a private 0700 folder made for this call, which
// is removed on every path. The cues keep the source's times (not shifted by the file's start
// time). Blocks for the whole run. Throws ProxyError or FfmpegError with the interface's texts.
// Without `timeout`, subtitle_timeout of the source's size.
std::string proxy_extract_subtitle_track(const FfmpegState& ffmpeg, const std::string& source, uint32_t subtitle_index,
                                         const std::string& codec,
                                         std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace vm::proxy
