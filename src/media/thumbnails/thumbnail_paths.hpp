// Where project thumbnails live: thumbnails/ in the application cache folder (the thumbnail
// "<id>.jpg", its gen file "<id>.gen", its lock file "<id>.lock" and the strip of frames in frames/<id>).
#pragma once
#include <string>

namespace vm::thumbnails {

// Creates the folder when missing. Throws storage::StorageError "create thumbnails dir: {}".
std::string resolve_thumbnails_dir();
// Throw storage::StorageError: "invalid project_id: {}" or the folder's error.
std::string resolve_thumbnail_path(const std::string& project_id);
std::string resolve_thumbnail_lock_path(const std::string& project_id);
std::string resolve_thumbnail_gen_path(const std::string& project_id);
// "<thumbnails>/frames/<id>", created. Throws the id's or the folder's error, or
// "create frames dir: {}".
std::string resolve_frames_dir(const std::string& project_id);

}  // namespace vm::thumbnails
