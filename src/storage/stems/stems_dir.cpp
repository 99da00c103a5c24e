/*
 * Builds the path of a project's stems folder and, when asked, creates it. stems_dir relies on
 * stems_dir_path, so the id is checked before any folder is made, and failures from either step
 * reach the caller as StorageError with a prefix naming the step.
 */
#include "storage/stems/stems_dir.hpp"

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/project/project_id.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::stems {

std::string stems_dir_path(const std::string& project_id) {
  storage::require_project_id(project_id);
  std::string data;
  try {
    data = host::app_data_dir();
  } catch (const std::exception& e) {
    throw storage::StorageError(std::string("app_data_dir failed: ") + e.what());
  }
  return data + "/media/stems/" + project_id;
}

std::string stems_dir(const std::string& project_id) {
  std::string dir = stems_dir_path(project_id);
  try {
    storage::create_dirs(dir);
  } catch (const std::exception& e) {
    throw storage::StorageError("mkdir stems failed: " + storage::io_error_text(e));
  }
  return dir;
}

}  // namespace vm::stems
