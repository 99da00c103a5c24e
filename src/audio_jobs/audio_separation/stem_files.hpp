// The files of a project's stem folder (media/stems/<projectId>): the stem-file-name rule, the
// copy of one stem to a place the user chose, the removal of one stem or of a project's whole
// folder, and the sweep of folders whose project no longer exists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vm::host {
class Scope;
}

namespace vm::audio_separation {

// A stem id followed by ".wav" (byte comparison: ".WAV" is refused). Throws std::runtime_error
// "invalid stem file name: {}".
void validate_stem_file_name(const std::string& name);

// Copies the stem file to `dest_path` through a sibling renamed over it. `write_scope` is the
// file plug-in's write scope for the calling page: a destination it does not allow (or no
// scope at all) is refused before anything is written. Throws std::runtime_error with the
// command's texts: "invalid stem file name: {}", "stem file not found: {}", "copy: {}".
void export_stem_file(const std::string& project_id, const std::string& stem_file_name, const std::string& dest_path,
                      const host::Scope* write_scope);

// Removes `<stemId>.wav` of the project, never a file outside its folder; a missing file is no
// error. Throws "canonicalize stems dir: {}", "invalid stem_id: {}", "canonicalize path: {}",
// "refused to delete outside project stems dir", "delete: {}".
void delete_stem_file(const std::string& project_id, const std::string& stem_id);

// Removes the project's whole stem folder (a removed project's stems). A link in its place is
// removed as a link. Throws "invalid project_id: {}", "remove stems dir: {}".
void delete_project_stems(const std::string& project_id);

// Removes every folder of media/stems whose name is not kept; answers how many it handled (a
// failed removal counts too). An empty keep list removes nothing. Throws "app_data_dir failed:
// {}", "readdir: {}", "readdir entry: {}".
uint32_t cleanup_stem_orphans(const std::vector<std::string>& keep_project_ids);

}  // namespace vm::audio_separation
