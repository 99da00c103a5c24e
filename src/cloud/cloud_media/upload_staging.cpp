/*
 * Supplies the folder, the names and the clean-up of staging archives. The sweep recognises its
 * candidates by the exact shape of the names generated here, so a change to the naming must be
 * made in the name check too. Ordinary removal is done by the destructor of StagingFile, and the
 * sweep takes what that destructor never reached.
 */
#include "cloud/cloud_media/upload_staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "velmaris/base/uuid.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::cloud_media {

namespace fs = std::filesystem;

namespace {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.tar" in lower-case hexadecimal: the names this module
// gives, and only those, are ever swept.
bool staging_name(const std::string& name) {
  // 36 characters of UUID and 4 of ".tar" make 40. The UUID's version digit is not examined.
  if (name.size() != 40 || !name.ends_with(".tar")) return false;
  for (size_t i = 0; i < 36; ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string staging_folder() {
  std::string cache;
  try {
    cache = host::app_cache_dir();
  } catch (const std::exception& e) {
    throw StagingFolderError(std::string("app_cache_dir failed: ") + e.what());
  }
  const std::string folder = cache + "/cloud-media";
  std::error_code ec;
  // A folder that already exists is no error, so this can run before each upload.
  fs::create_directories(folder, ec);
  if (ec) throw StagingFolderError("mkdir cache failed: " + ec.message());
  return folder;
}

std::string new_staging_path(const std::string& folder) { return folder + "/" + uuid_v7() + ".tar"; }

size_t sweep_stale_staging(const std::string& folder, std::chrono::seconds max_age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const auto now = std::chrono::system_clock::now();
  size_t removed = 0;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!staging_name(name)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto written = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    // A file exactly `max_age` old stays, and so does one dated in the future, whose age comes out
    // negative.
    if (now - written <= max_age) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

// The file need not exist: unlink then fails without effect.
StagingFile::~StagingFile() { ::unlink(path_.c_str()); }

}  // namespace vm::cloud_media
