// Takes whose write ended before their file was put in place (the app stopped between the end of
// a take and the end of its save): the "<takeId>.wav.part" files of a project's recordings
// folder, each read as the take file it was to become, with the placement the interface sent
// with its first part ("<takeId>.take.json"). A part is only ever put in place or removed when
// the user says so; nothing here runs by itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::storage {

// What a part holds, read from its 56-byte take header and its length:
//   complete    the header's sizes are those of the file;
//   completable the header's sizes were never written (0 or 0xFFFFFFFF), the rest is a take's:
//               the sizes can be made from the file's length;
//   incomplete  the header announces more bytes than the file holds (an upload cut short);
//   unreadable  anything else.
enum class PartState { complete, completable, incomplete, unreadable };
const char* part_state_name(PartState s);

struct PartShape {
  PartState state = PartState::unreadable;
  std::uint32_t sample_rate = 0;
  // Samples the file holds (complete, completable) or announces (incomplete).
  std::uint64_t samples = 0;
};
// `header` holds the file's first bytes (up to 56).
PartShape take_part_shape(const std::uint8_t* header, std::size_t size, std::uint64_t file_size);

struct TakePart {
  std::string take_id;
  std::string path;
  PartShape shape;
  std::uint64_t bytes = 0;
  // The placement object, or null when there is none or it cannot be read.
  Json placement;
  // {takeId, path, state, bytes, sampleRate, samples, placement}; the rate and the sample count
  // are null for an unreadable part.
  Json to_json() const;
};

// The parts of the project's folder (regular files only, ids that pass the id rule), by take id.
// A project without recordings has none. Throws StorageError.
std::vector<TakePart> list_take_parts(const std::string& project_id);

// Puts a complete or completable part in place as "<takeId>.wav" (sizes written first for a
// completable one, through the part itself, then fsync and rename) and removes its placement;
// answers the file's path. Refuses an incomplete or unreadable part, a missing one, and a take
// whose file already exists, with French texts. Throws StorageError.
std::string recover_take_part(const std::string& project_id, const std::string& take_id);

// Removes the part and its placement; answers whether a part was there. Throws StorageError.
bool discard_take_part(const std::string& project_id, const std::string& take_id);

}  // namespace vm::storage
