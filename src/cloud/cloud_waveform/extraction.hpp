// The peaks of a source on the cloud grid, computed with FFmpeg to the end of its sound.
#pragma once
#include <optional>
#include <string>

#include "media/waveform/waveform_cache.hpp"

namespace vm::cloud_waveform {

// Blocking: runs the shared peak extraction (the secondary's sound subtracted when given) and
// gathers its tiles. The payload names `source`, holds one entry per tile up to the highest
// index received (at least one; a tile never received is empty) and is on the cloud grid.
// FFmpeg is killed and reaped before it returns. Throws CloudWaveformError:
// "source file not found: {path}" (also for what is not a regular file: FFmpeg would wait on a
// pipe or a device for ever), the extraction's start and run errors, "extraction channel: {}".
waveform::WaveformCachePayload extract_waveform_payload(const std::string& source,
                                                        const std::optional<std::string>& secondary,
                                                        const std::string& ffmpeg);

}  // namespace vm::cloud_waveform
