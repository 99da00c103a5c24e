// The band as the interface hands it over before a band video export: its geometry, the one
// raw RGBA strip of the whole band (`band_strip.rgba`, its blocks reserved at set-up where the
// file system allows, in a shared writable mapping, never held in the process's own memory), the tiles copied into it, the sidebar and
// the watermark, all in the export's private working folder.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::video_export {

// A hand-off or strip failure; what() is the text the command answers.
struct BandDataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kInvalidBandMetadata = "Métadonnées de bande invalides";

struct BandMetadata {
  uint32_t band_height = 0;
  uint32_t viewport_width = 0;
  uint32_t sidebar_width = 0;
  double pixels_per_second = 0;
  double playhead_ratio = 0;
  std::array<uint8_t, 3> playhead_color{};
  uint32_t playhead_width = 0;
  std::array<uint8_t, 3> background_color{};
  uint32_t range_start = 0;
  uint32_t range_end = 0;
};
// The object form or the array of the ten values in order; throws vm::JsonError.
BandMetadata read_band_metadata(const Json& v);

// Where the band columns sit in the strip. Computed in 64 bits: a playhead far to the right
// cannot wrap the width into a small one.
struct BandGeometry {
  uint32_t range_len = 0;
  uint32_t left_margin = 0;  // background columns before the first band column
  uint32_t strip_width = 0;
  uint64_t strip_bytes = 0;  // strip_width × band_height × 4
};
// Throws BandDataError kInvalidBandMetadata for a zero height, an empty range, a non-finite
// ratio or speed, a width above 4,294,967,295 or a size beyond 64 bits.
BandGeometry band_geometry(const BandMetadata& m);

// The band data of one pending export. Dropping it unmaps and closes the strip; it never deletes
// the folder.
class BandWriter {
 public:
  BandWriter() = default;
  ~BandWriter();
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;

  std::string folder;      // the working folder
  std::string strip_path;  // folder + "/band_strip.rgba"
  std::optional<std::string> sidebar_path;
  std::optional<std::string> watermark_path;
  BandMetadata meta;  // pixels_per_second and the range are rescaled by a downscale
  uint32_t strip_width = 0;
  uint32_t left_margin = 0;

  uint8_t* pixels() const { return map_; }
  uint64_t mapped_bytes() const { return map_len_; }
  // The strip file, open for writing while the mapping lives (-1 when none).
  int strip_fd() const { return fd_; }
  void attach(uint8_t* map, uint64_t len, int fd) {
    map_ = map;
    map_len_ = len;
    fd_ = fd;
  }
  // msync of the whole mapping; errno on failure, 0 on success.
  int flush();
  void unmap();

 private:
  uint8_t* map_ = nullptr;
  uint64_t map_len_ = 0;
  int fd_ = -1;
};

// The working folder "velmaris-export-{ms}-XXXXXX" (mode 0700, unique) of the temporary folder.
// Throws BandDataError "Création du dossier temp impossible: {error}".
std::string make_private_temp_folder(const std::string& prefix);

// init_band_data before it takes the state's lock: checks the geometry, makes the folder, sizes
// the strip and reserves its blocks (a full disk answers the allocation text here), maps it and
// paints its background columns. Every failure deletes the folder.
std::unique_ptr<BandWriter> create_band_writer(const BandMetadata& meta);

// Deletes a working folder and everything in it; failures are ignored.
void remove_folder(const std::string& folder);

// A tile body's header: startX and width, little-endian. Throws "En-tête de tuile manquant".
struct TileHeader {
  uint32_t start_x = 0;
  uint32_t width = 0;
};
TileHeader read_tile_header(const std::vector<uint8_t>& body);
// Copies the tile's rows into the strip. Throws "Tuile incomplète: …", "Tuile hors plage: …" or
// "Écriture band_strip.rgba impossible: {error}" (a full disk, for one). `append_band_tile`.
void write_tile(BandWriter& band, const std::vector<uint8_t>& body);

// The sidebar body as `sidebar.png` of the working folder, recorded in the writer
// (`set_band_sidebar`).
void write_sidebar(BandWriter& band, const std::vector<uint8_t>& body);
// The watermark body, unchanged, as `watermark.png`, recorded in the writer
// (`set_export_watermark`).
void write_watermark(BandWriter& band, const std::vector<uint8_t>& body);

// Encodes width × height RGBA pixels as an 8-bit RGBA PNG at `path`. Throws
// "Impossible de créer l'image sidebar depuis les pixels RGBA" or "Ecriture sidebar.png impossible: {error}".
// The pixels are read where they are (the request body), never copied.
void write_sidebar_png_from_pixels(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, const std::string& path);

}  // namespace vm::video_export
