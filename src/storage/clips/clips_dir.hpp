// Per-project clip folders: media/clips/<projectId> under the application data folder.
#pragma once
#include <string>
#include <string_view>

namespace vm::clips {

// One safe path component (project ids and clip file names): the project id rule.
bool is_safe_clip_filename(std::string_view name);

// The project's clips folder, created with its parents when missing. Throws
// storage::StorageError: "invalid project_id: {}", "app_data_dir failed: {}",
// "mkdir clips failed: {}".
std::string clips_dir(const std::string& project_id);

// The same folder's path with nothing created (for deletions). Throws storage::StorageError:
// "invalid project_id: {}", "app_data_dir failed: {}".
std::string clips_dir_path(const std::string& project_id);

}  // namespace vm::clips
