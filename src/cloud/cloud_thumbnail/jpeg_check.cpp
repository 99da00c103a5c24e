/*
 * Judges a picture by its length and first two bytes, without decoding it.
 */
#include "cloud/cloud_thumbnail/jpeg_check.hpp"

namespace vm::cloud_thumbnail {

std::optional<std::string> jpeg_fault(std::string_view bytes) {
  // Tested first, so that both index reads below stay in range.
  if (bytes.size() <= 3) return "thumbnail too small";
  // The casts matter where char is signed: there 0xFF would compare as -1.
  if (static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return "not a JPEG (missing SOI magic)";
  return std::nullopt;
}

}  // namespace vm::cloud_thumbnail
