// The waveform files exchanged with the cloud service: RYWV files on the cloud grid (30-s
// tiles, 500 peaks a second) whose source path is a sentinel the interface builds from the
// media key ("cloud:{key}", "cloud-voice:{key}"), treated here as opaque text.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vm::cloud_waveform {

inline constexpr uint32_t kCloudTileDuration = 30;
inline constexpr uint32_t kCloudPeaksPerSec = 500;

// A failed step of the sync; what() is the text the command answers.
struct CloudWaveformError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole cache file when it may be sent as it is: its header reads, it names `identity`
// byte for byte, it is on the cloud grid and its tile table fills the file exactly (a cut or
// padded cache is computed again). Never fails.
std::optional<std::string> read_valid_local_cache(const std::string& path, const std::string& identity);

// The same bytes with `source_path` in the header; the tile table and data follow unchanged.
// Throws waveform::WaveformCacheError with the header's fault.
std::string rewrite_source_path(std::string_view bytes, const std::string& source_path);

// Why a downloaded file may not be stored, first failing test wins: the header's fault,
// "waveform source mismatch: expected {e}, got {s}", "waveform grid mismatch: tile_duration={t}
// peaks_per_sec={p}", "waveform layout mismatch". nullopt when it may.
std::optional<std::string> validate_cloud_waveform(std::string_view bytes, const std::string& expected_source);

}  // namespace vm::cloud_waveform
