/*
 * Checks waveform cache files against the cloud's fixed grid and changes the source path stored in
 * their header. The local reader and the cloud validator make the same tests (header, source,
 * grid, tile layout), but the first answers the bytes or nothing and the second names the fault.
 * The rewriter replaces only the path and its length, leaving the tiles as they are.
 */
#include "cloud/cloud_waveform/cloud_file.hpp"

#include "storage/project/fs_util.hpp"
#include "media/waveform/waveform_cache.hpp"

namespace vm::cloud_waveform {

namespace {

using waveform::HeaderInfo;
using waveform::WaveformCacheError;

bool on_cloud_grid(const HeaderInfo& h) {
  return h.info.tile_duration == kCloudTileDuration && h.info.peaks_per_sec == kCloudPeaksPerSec;
}

// Reduces the layout check to yes or no for the local reader, which reports no reason;
// validate_cloud_waveform calls the check itself to keep the text.
bool laid_out(std::string_view bytes, const HeaderInfo& h) {
  try {
    waveform::check_tile_layout(bytes, h);
    return true;
  } catch (const WaveformCacheError&) {
    return false;
  }
}

// Lowest byte first, whatever the machine's own order: 258 is written as 02 01 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Magic, version, total tiles, peaks per second and tile duration.
constexpr std::size_t kFixedPrefix = 17;

}  // namespace

std::optional<std::string> read_valid_local_cache(const std::string& path, const std::string& identity) {
  std::string bytes;
  try {
    bytes = storage::read_whole_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  HeaderInfo h;
  try {
    h = waveform::read_header_info(bytes);
  } catch (const WaveformCacheError&) {
    return std::nullopt;
  }
  // The layout is tested last, since it needs the parsed header and the other tests are plain
  // comparisons.
  if (h.info.source_path != identity || !on_cloud_grid(h) || !laid_out(bytes, h)) return std::nullopt;
  return bytes;
}

// An unreadable header throws WaveformCacheError here instead of being turned into a return value,
// so callers must expect it.
std::string rewrite_source_path(std::string_view bytes, const std::string& source_path) {
  const HeaderInfo h = waveform::read_header_info(bytes);
  std::string out;
  // The old header's length goes out and the new one's comes in. For 1,060 bytes with a 60-byte
  // header and a new path of 10 bytes: 1,000 + 17 + 4 + 10 = 1,031.
  out.reserve(bytes.size() - h.header_len + kFixedPrefix + 4 + source_path.size());
  out.append(bytes.substr(0, kFixedPrefix));
  put_u32(out, static_cast<uint32_t>(source_path.size()));
  out += source_path;
  out.append(bytes.substr(h.header_len));
  return out;
}

std::optional<std::string> validate_cloud_waveform(std::string_view bytes, const std::string& expected_source) {
  HeaderInfo h;
  try {
    h = waveform::read_header_info(bytes);
  } catch (const WaveformCacheError& e) {
    return std::string(e.what());
  }
  // The first test that fails supplies the text, so a file with both a wrong source and a wrong
  // grid is reported as a source mismatch.
  if (h.info.source_path != expected_source)
    return "waveform source mismatch: expected " + expected_source + ", got " + h.info.source_path;
  if (!on_cloud_grid(h))
    return "waveform grid mismatch: tile_duration=" + std::to_string(h.info.tile_duration) +
           " peaks_per_sec=" + std::to_string(h.info.peaks_per_sec);
  try {
    waveform::check_tile_layout(bytes, h);
  } catch (const WaveformCacheError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace vm::cloud_waveform
