// Per-project stem folders: media/stems/<projectId> under the application data folder.
#pragma once
#include <string>

namespace vm::stems {

// The project's stems folder, created with its parents when missing. Throws
// storage::StorageError: "invalid project_id: {}", "app_data_dir failed: {}", "mkdir stems failed: {}".
std::string stems_dir(const std::string& project_id);

// The same folder's path with nothing created (for deletions). Throws storage::StorageError:
// "invalid project_id: {}", "app_data_dir failed: {}".
std::string stems_dir_path(const std::string& project_id);

}  // namespace vm::stems
