// The waveform cache file of a project, "RYWV" version 1, little-endian, no padding:
//   "RYWV", u8 version 1, u32 totalTiles, u32 peaksPerSec, u32 tileDuration (s),
//   u32 L, L bytes of sourcePath (UTF-8), u32 peak count per tile, then every tile's f32 peaks.
// The header is the first 21 + L bytes. The same routines serve the cloud waveform sync and
// project duplication; readers decide themselves whether a file matches their source.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::waveform {

// A malformed payload or file; what() is the text answered.
struct WaveformCacheError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct WaveformCachePayload {
  std::string source_path;
  uint32_t tile_duration = 0;
  uint32_t peaks_per_sec = 0;
  std::vector<std::string> tiles;  // Base64 of each tile's f32 LE peaks; "" is an empty tile
};
WaveformCachePayload read_waveform_cache_payload(const Json& v);  // throws JsonError

struct WaveformCacheInfo {
  std::string source_path;
  uint32_t tile_duration = 0;
  uint32_t peaks_per_sec = 0;
  uint32_t total_tiles = 0;
};
Json to_json(const WaveformCacheInfo& info);

// Decodes every tile before anything is produced. Throws WaveformCacheError
// "tile {i} base64 decode: {fault}", "tile {i} byte length {n} not multiple of 4".
std::string serialize_payload(const WaveformCachePayload& payload);

struct HeaderInfo {
  WaveformCacheInfo info;
  std::size_t header_len = 0;  // 21 + L
};
// Throws WaveformCacheError "unexpected EOF at offset {n}", "invalid magic: expected RYWV, got {quoted}",
// "unsupported version: {v}", "source_path utf8: {fault}".
HeaderInfo read_header_info(std::string_view bytes);

// Whether the file is laid out as its header says: the tile table and every tile's peaks fill
// exactly the bytes after the header (4 x totalTiles + 4 x the sum of the counts), and no tile
// holds more than tileDuration x peaksPerSec peaks. A file cut or padded anywhere after its
// header fails. Throws WaveformCacheError "waveform layout mismatch".
void check_tile_layout(std::string_view bytes, const HeaderInfo& header);

// One entry per index, in order: the tile's Base64 text, or nullopt past the last tile. Throws
// the header's errors, "unexpected EOF reading tile_lengths", "unexpected EOF reading tile {i} peaks".
std::vector<std::optional<std::string>> get_tiles_from_bytes(std::string_view bytes, const std::vector<uint32_t>& indices);

}  // namespace vm::waveform

namespace vm {
void register_waveform_cache_commands(host::CommandTable& table);
}  // namespace vm
