// The only look taken at a thumbnail exchanged with the cloud service: its start-of-image marker.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vm::cloud_thumbnail {

// nullopt for more than 3 bytes starting 0xFF 0xD8; else "thumbnail too small" or
// "not a JPEG (missing SOI magic)".
std::optional<std::string> jpeg_fault(std::string_view bytes);

}  // namespace vm::cloud_thumbnail
