// Installing the pinned FFmpeg build: the transfer from the download server (the downloads
// module's resumable transfer, so a cut download continues from its ".part"), the SHA-256 check,
// the ZIP extraction with its path-safety rule, and the swap into runtime/bin/ffmpeg. The digest
// check and the extraction are generic and serve the other runtime downloads too.
//
// Every failure throws FfmpegError whose what() is the exact text of the failed step.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engines/downloads/addresses.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/host/events.hpp"

namespace vm {

inline constexpr const char* kFfmpegPinnedVersion = "8.1.1";
inline constexpr const char* kFfmpegArchivePath = "/ffmpeg/ffmpeg-8.1.1-linux-x64.zip";
inline constexpr const char* kFfmpegTempArchiveName = "ffmpeg-download.tmp.zip";
// The archive's size is published nowhere: a server sending more than this is stopped one byte
// past it and nothing of it is kept (the pinned build is about a tenth of it).
inline constexpr uint64_t kFfmpegArchiveCeiling = uint64_t{1} << 30;
// The install is assembled here, beside runtime/bin/ffmpeg, and renamed into place whole.
inline constexpr const char* kFfmpegStagingName = "ffmpeg-install.tmp";

// (done, total), called synchronously on the thread running the operation.
using ByteProgress = std::function<void(uint64_t done, uint64_t total)>;

// Hashes `path` in 256 KiB blocks, reporting (bytes so far, file size) after each block and
// (size, size) at the end; the digest must equal `expected` ignoring ASCII case.
void verify_sha256_file_with_progress(const std::string& path, const std::string& expected,
                                      const ByteProgress& progress);

// Extracts every entry of `archive` under `destination` (an existing folder), refusing entry names
// that could leave it: empty, starting with "/" or "\", a drive letter (":" second), or a ".."
// component ("/" and "\" both separate). Progress counts uncompressed bytes written over all
// entries and ends with (total, total). Stops at the first failure; what was written stays.
void extract_zip_into_with_progress(const std::string& archive, const std::string& destination,
                                    const ByteProgress& progress);
void extract_zip_into(const std::string& archive, const std::string& destination);

// Emits "extracting", creates `destination` (with its parents) and extracts into it.
void extract_zip(host::EventBus& events, const std::string& archive, const std::string& destination);

// Sets mode 0755 on folder/ffmpeg and folder/ffprobe.
void post_extract(const std::string& folder);

// "ffmpeg-progress" with phase "downloading" and the two numbers.
void emit_download(host::EventBus& events, uint64_t bytes, uint64_t total);

// Streams `url` into `temp_path` through its ".part" sibling (created only once the server has
// answered with success, kept when the transfer breaks off and resumed by the next call), emitting
// "downloading" at most every 100 ms plus a first and a last event.
void download_zip(host::EventBus& events, const std::string& url, const std::string& temp_path,
                  const FfmpegSetupConfig& config);

// The whole installation into appdata_ffmpeg_dir(config); the pair with source Downloaded.
FfmpegPaths download_ffmpeg(host::EventBus& events, const FfmpegSetupConfig& config);

// The address rule and status text of every transfer (engines/downloads/addresses.hpp).
using downloads::http_status_text;
using downloads::loopback_origin_address;
using downloads::transfer_address_allowed;

}  // namespace vm
