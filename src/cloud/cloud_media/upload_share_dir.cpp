/*
 * Accepts a folder only when its resolved path equals the one rebuilt from the cache and the key,
 * and a regular marker file exists for that key.
 */
#include "cloud/cloud_media/upload_share_dir.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "cloud/cloud_media/request_checks.hpp"
#include "media/proxy/share.hpp"

namespace vm::cloud_media {

namespace fs = std::filesystem;

std::string checked_share_dir(const std::string& share_dir, const std::string& share_media_key,
                              const std::string& proxy_cache) {
  // The key becomes part of a path below, so a slash in it would change which folder the rebuilt
  // path names.
  if (share_media_key.empty() || share_media_key.find('/') != std::string::npos || share_media_key == "." ||
      share_media_key == "..")
    throw Refused(share_dir);
  std::error_code ec;
  // Both sides are resolved before they are compared, so links and ".." in either spelling make no
  // difference; a path that does not exist is refused.
  const fs::path cache = fs::canonical(proxy_cache, ec);
  if (ec) throw Refused(share_dir);
  const fs::path folder = fs::canonical(share_dir, ec);
  if (ec || !fs::is_directory(folder, ec)) throw Refused(share_dir);
  if (folder.string() != proxy::share_folder(cache.string(), share_media_key)) throw Refused(share_dir);
  struct stat st {};
  const std::string marker = proxy::share_marker(cache.string(), share_media_key);
  // lstat looks at the marker itself, so a link to a regular file does not count.
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Refused(share_dir);
  return folder.string();
}

}  // namespace vm::cloud_media
