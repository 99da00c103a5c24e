// A deleted take's file waits in recordings/<projectId>/.trash/ until the project is saved: the
// delete can be undone, and a change that is discarded or lost (a crash) finds its file again.
// Only files directly inside the project's folder are moved, whatever path a take record names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vm::storage {

// The trash folder's name inside a project's recordings folder.
inline constexpr const char* kTakeTrashFolder = ".trash";

// Moves each path's file into the trash (created when missing; a file of the same name there is
// replaced); answers how many were moved. Paths elsewhere, and missing files, are left alone.
// Throws StorageError (the project id rule, a trash that is not a real folder).
std::uint32_t trash_take_files(const std::string& project_id, const std::vector<std::string>& paths);

// Moves each path's file back from the trash unless a file already stands at the path; answers
// how many came back. Throws StorageError (the project id rule).
std::uint32_t restore_take_files(const std::string& project_id, const std::vector<std::string>& paths);

// Removes for good the trash's files but those named like a kept path's; answers how many went.
// Throws StorageError (the project id rule).
std::uint32_t purge_take_trash(const std::string& project_id, const std::vector<std::string>& keep_paths);

}  // namespace vm::storage
