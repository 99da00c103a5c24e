// One voice take's WAV file in <data>/recordings/<projectId>/<takeId>.wav: written whole from the
// interface's upload, and removed only from that folder whatever path a take record names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vm::storage {

// The body of a take upload: a JSON header line {projectId, takeId}, then the WAV bytes.
struct TakeUpload {
  std::string project_id;
  std::string take_id;
  std::size_t data_offset;  // where the WAV bytes begin in the body
};

// Throws StorageError "en-tête de prise illisible: {why}" when the first line is missing or not
// that record.
TakeUpload read_take_upload(const std::uint8_t* body, std::size_t size);

// Writes the bytes to "<takeId>.wav.part" in the project's folder (created when missing), in
// bounded blocks, fsyncs it, renames it to "<takeId>.wav" and answers that path. Both ids pass
// the storage id rule; the recordings folders must be real folders, not links. Throws
// StorageError; a failed write leaves no file behind.
std::string write_take_file(const std::string& project_id, const std::string& take_id, const std::uint8_t* data,
                            std::size_t size);

// Removes the file when `path` names a regular file directly inside recordings/<projectId>/
// reached without any link; answers true when it was removed, false when it is missing or lies
// anywhere else (nothing is touched then). The project id passes the id rule (else StorageError).
bool delete_take_file(const std::string& project_id, const std::string& path);

}  // namespace vm::storage
