/*
 * Checks the project id, makes sure the waveforms folder exists and returns the cache file's path
 * for the given kind.
 */
#include "media/waveform/waveform_paths.hpp"

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/project/project_id.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::waveform {

std::string resolve_waveform_path(const std::string& project_id, const std::string& kind) {
  storage::require_project_id(project_id);
  std::string dir = host::app_paths().cache + "/waveforms";
  try {
    storage::create_dirs(dir);
  } catch (const std::exception& e) {
    throw storage::StorageError("create waveforms dir: " + storage::io_error_text(e));
  }
  // The match is exact: "Voice" or an unknown kind gives the plain ".waveform" file, not an error.
  return dir + "/" + project_id + (kind == "voice" ? ".voice.waveform" : ".waveform");
}

}  // namespace vm::waveform
