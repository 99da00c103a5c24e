/*
 * Builds the paths of a project's thumbnail files and of its frames folder, all under one folder
 * in the application cache. Each path function checks the project id before joining it into a
 * path, and the folders are created on the way, while the files themselves are neither created nor
 * looked at.
 */
#include "media/thumbnails/thumbnail_paths.hpp"

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/project/project_id.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::thumbnails {

std::string resolve_thumbnails_dir() {
  std::string dir = host::app_paths().cache + "/thumbnails";
  try {
    // A failure is rethrown as StorageError, so callers have one type to handle for a bad id and a
    // failed folder.
    storage::create_dirs(dir);
  } catch (const std::exception& e) {
    throw storage::StorageError("create thumbnails dir: " + storage::io_error_text(e));
  }
  return dir;
}

std::string resolve_thumbnail_path(const std::string& project_id) {
  storage::require_project_id(project_id);
  return resolve_thumbnails_dir() + "/" + project_id + ".jpg";
}

std::string resolve_thumbnail_lock_path(const std::string& project_id) {
  storage::require_project_id(project_id);
  return resolve_thumbnails_dir() + "/" + project_id + ".lock";
}

std::string resolve_thumbnail_gen_path(const std::string& project_id) {
  storage::require_project_id(project_id);
  return resolve_thumbnails_dir() + "/" + project_id + ".gen";
}

std::string resolve_frames_dir(const std::string& project_id) {
  // Checked first, so a rejected id leaves no folder behind.
  storage::require_project_id(project_id);
  std::string dir = resolve_thumbnails_dir() + "/frames/" + project_id;
  try {
    storage::create_dirs(dir);
  } catch (const std::exception& e) {
    throw storage::StorageError("create frames dir: " + storage::io_error_text(e));
  }
  return dir;
}

}  // namespace vm::thumbnails
