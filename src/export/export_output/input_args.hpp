// The input side of an export's FFmpeg command: hardware decoding matched to the encoder, the
// source codec probe Quick Sync decoding needs, the fast seek, and the protocol whitelist every
// local input carries so a document cannot point FFmpeg at a "concat:" list or a network address.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::export_output {

// "-protocol_whitelist", "file,pipe,crypto": placed right before each local input's "-i".
std::vector<std::string> local_input_whitelist();

// Decoding options placed before the source's "-i", by encoder family (exact lower-case names):
// videotoolbox and nvenc name their hwaccel, qsv names the decoder of the source codec. "amf"
// gives none: its d3d11va decoding does not exist in Linux builds of FFmpeg.
std::vector<std::string> hwaccel_input_args(const std::string& family, const std::optional<std::string>& codec);

// FFprobe on a local source (the whitelist before it) with `args`, bounded by `timeout`, its
// JSON answer read. Throws std::runtime_error `failed` followed by the cause: the system's text,
// "délai dépassé", FFprobe's error output or "JSON invalide ({})".
Json probe_local_source(const std::string& ffprobe, std::vector<std::string> args, const std::string& source,
                        std::chrono::milliseconds timeout, const std::string& failed);

inline constexpr std::chrono::seconds kCodecProbeTimeout{30};

// The codec name of the source's first video stream (FFprobe, bounded). Throws
// std::runtime_error "Analyse du codec vidéo pour QSV : {}", "... : JSON invalide ({})",
// "... : délai dépassé" or "Aucun codec vidéo trouvé pour l'export QSV".
std::string probe_export_video_codec(const std::string& ffprobe, const std::string& source,
                                     std::chrono::milliseconds timeout = kCodecProbeTimeout);

// "-ss" and the time with three decimals when it is above 0; nothing otherwise.
std::vector<std::string> source_seek_args(double seconds);

}  // namespace vm::export_output
