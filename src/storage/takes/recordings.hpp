// Voice takes: <data>/recordings/<projectId>, written by the interface. The back end gives the
// paths, deletes a project's folder and removes the folders of projects that no longer exist.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vm::storage {

std::string recordings_root();
// Throws StorageError "invalid project_id: {}". Nothing is created or tested on disk.
std::string recordings_dir(const std::string& project_id);

// Removes the project's folder (nothing to delete is success). Throws StorageError.
void delete_recordings_dir(const std::string& project_id);

// Removes the folders of the recordings root whose names are not in the keep list; answers how
// many were removed. An empty keep list never deletes anything. Throws StorageError.
uint32_t cleanup_recordings_orphans(const std::vector<std::string>& keep_project_ids);

}  // namespace vm::storage
