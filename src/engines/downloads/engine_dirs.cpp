/*
 * Creates the engine folders on demand and checks ids before they are used in paths. Folder
 * failures are turned into DownloadError with a prefix naming the step that failed.
 */
#include "engines/downloads/engine_dirs.hpp"

#include <filesystem>

#include "engines/downloads/resumable.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::downloads {

namespace fs = std::filesystem;

namespace {

std::string make_dir(const std::string& path, const char* what) {
  std::error_code ec;
  // A folder that already exists is not an error, so repeated calls are fine.
  fs::create_directories(path, ec);
  if (ec) throw DownloadError(std::string(what) + os_error_text(ec.value()));
  return path;
}

}  // namespace

std::string runtime_dir() {
  std::string data;
  try {
    data = host::app_data_dir();
  } catch (const std::exception& e) {
    throw DownloadError(std::string("app_data_dir: ") + e.what());
  }
  return make_dir(data + "/runtime", "mkdir runtime: ");
}

// The runtime folder is made first, so its failure keeps the runtime prefix.
std::string models_dir() { return make_dir(runtime_dir() + "/models/separation", "mkdir models: "); }

bool is_valid_id(const std::string& id) {
  // The double dot is refused even inside a name, so "a..b" fails while "a.b" passes.
  return !id.empty() && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
         id.find("..") == std::string::npos;
}

void validate_id(const std::string& id) {
  if (!is_valid_id(id)) throw DownloadError("invalid id: " + id);
}

}  // namespace vm::downloads
