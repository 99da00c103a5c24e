/*
 * Builds the path of a project's clips folder under the application data folder and creates it on
 * request, turning a failure of either step into a StorageError that names the step.
 */
#include "storage/clips/clips_dir.hpp"

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/project/project_id.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::clips {

bool is_safe_clip_filename(std::string_view name) { return storage::is_safe_path_component(name); }

std::string clips_dir_path(const std::string& project_id) {
  // The id becomes the last path component, so it is checked before anything is built from it.
  storage::require_project_id(project_id);
  std::string data;
  try {
    data = host::app_data_dir();
  } catch (const std::exception& e) {
    throw storage::StorageError(std::string("app_data_dir failed: ") + e.what());
  }
  return data + "/media/clips/" + project_id;
}

std::string clips_dir(const std::string& project_id) {
  std::string dir = clips_dir_path(project_id);
  try {
    storage::create_dirs(dir);
  } catch (const std::exception& e) {
    throw storage::StorageError("mkdir clips failed: " + storage::io_error_text(e));
  }
  return dir;
}

}  // namespace vm::clips
