/*
 * Removes from the proxy cache index the entries whose source path lay inside the old data folder,
 * together with their folders. The text is read, checked for UTF-8 and rebuilt member by member
 * before anything is deleted, so a malformed index raises StorageError with the disk untouched.
 * Stale keys are then collected, erased and their folders removed, and the reduced index replaces
 * the old one through a temporary file. When no key is stale, nothing is written.
 */
#include "storage/data_migration/migration_proxy_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace vm::data_migration {

namespace fs = std::filesystem;
using storage::StorageError;
using storage::io_error_text;
using storage::exists_follow;
using storage::is_dir_follow;
using storage::is_symlink_entry;
using storage::read_whole_file;

namespace {

// The number itself is discarded: the call serves as a check, and callers copy the member as it
// stood.
void require_u64(const Json& object, const char* key) { (void)read_uint(object, key); }

// Accepts up to 4294967295; 4294967296 is refused.
void require_u32(const Json& object, const char* key) {
  if (read_uint(object, key) > std::numeric_limits<uint32_t>::max())
    throw JsonError(std::string("invalid value for `") + key + "`: expected u32");
}

// One cache entry as the index format defines it, members in their written order; members the
// format does not define are dropped.
Json read_entry(const Json& e) {
  if (!e.is_object()) throw JsonError("invalid type: " + json_type_text(e) + ", expected struct CacheEntry");
  Json out = Json::object();
  out["proxy_filename"] = read_string(e, "proxy_filename");
  out["source_path"] = read_string(e, "source_path");
  for (const char* k : {"source_mtime", "source_size", "last_used", "size_bytes"}) {
    require_u64(e, k);
    out[k] = e.at(k);
  }
  const Json& ids = read_array(e, "project_ids");
  for (const Json& id : ids)
    if (!id.is_string()) throw JsonError("invalid type: " + json_type_text(id) + ", expected a string");
  out["project_ids"] = ids;
  // A missing duration is written back as 0.0 and a missing mp4_filename as null, so a rewritten
  // entry has all nine members.
  out["proxy_duration_sec"] = read_opt_number(e, "proxy_duration_sec").value_or(0.0);
  auto mp4 = read_opt_string(e, "mp4_filename");
  out["mp4_filename"] = mp4 ? Json(*mp4) : Json(nullptr);
  return out;
}

// One malformed entry rejects the whole index, since read_entry throws through the loop.
Json read_index(const std::string& text) {
  Json root = parse_json_strict(text);
  if (!root.is_object()) throw JsonError("invalid type: " + json_type_text(root) + ", expected struct CacheIndex");
  Json out = Json::object();
  require_u32(root, "version");
  out["version"] = root.at("version");
  const Json& entries = read_object(root, "entries");
  Json kept = Json::object();
  for (auto& [key, entry] : entries.items()) kept[key] = read_entry(entry);
  out["entries"] = std::move(kept);
  require_u64(root, "size_limit_bytes");
  out["size_limit_bytes"] = root.at("size_limit_bytes");
  return out;
}

// Requires a separator after the prefix: with /old/data, the source /old/data/a.mp4 is stale and
// /old/database/a.mp4 is not. Unlike points_into, the bare prefix does not count.
bool stale(const std::string& source, const std::string& old_prefix) {
  if (source.size() <= old_prefix.size() || source.compare(0, old_prefix.size(), old_prefix) != 0) return false;
  char c = source[old_prefix.size()];
  return c == '/' || c == '\\';
}

// The key becomes a path component handed to remove_all. An empty key would name the proxy folder
// itself and ".." its parent, hence ASCII letters and digits only.
bool safe_key(const std::string& key) {
  if (key.empty()) return false;
  for (unsigned char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

}  // namespace

size_t prune_stale_entries(const fs::path& proxy_dir, const std::string& old_prefix) {
  fs::path index = proxy_dir / "index.json";
  if (!exists_follow(index)) return 0;
  std::string text;
  try {
    text = read_whole_file(index);
  } catch (const std::exception& e) {
    throw StorageError("lecture index: " + io_error_text(e));
  }
  if (!is_valid_utf8(text)) throw StorageError("lecture index: stream did not contain valid UTF-8");
  Json parsed;
  try {
    parsed = read_index(text);
  } catch (const std::exception& e) {
    throw StorageError(std::string("index.json invalide: ") + e.what());
  }
  Json& entries = parsed["entries"];
  // Keys are gathered first because erasing during the walk would invalidate its iterators.
  std::vector<std::string> keys;
  for (auto& [key, entry] : entries.items())
    if (stale(entry.at("source_path").get<std::string>(), old_prefix)) keys.push_back(key);
  if (keys.empty()) return 0;
  for (const std::string& key : keys) {
    // The entry goes before the key is checked, so a refused key still leaves the index and counts
    // in the result; only its folder stays.
    entries.erase(key);
    if (!safe_key(key)) {
      vm::log_warn("velmaris_lib::data_migration::proxy_index",
                   "[migration] clé de cache suspecte, nettoyage disque ignoré : " + key);
      continue;
    }
    fs::path folder = proxy_dir / key;
    if (is_dir_follow(folder) && !is_symlink_entry(folder)) {
      std::error_code ec;
      // A folder that cannot be removed does not stop the index from being rewritten.
      fs::remove_all(folder, ec);
    }
  }
  std::string bytes = to_compact(parsed);
  // A sibling is on the same file system, so the rename swaps the index in one step and a reader
  // sees either the old text or the new one.
  fs::path tmp = proxy_dir / "index.json.migtmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw StorageError("écriture index: " + os_error_text(errno));
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw StorageError("écriture index: " + os_error_text(e));
    }
    // write may take fewer bytes than asked; the loop resumes from the new offset.
    off += static_cast<size_t>(w);
  }
  // Syncing before the rename keeps a crash from leaving the final name on incomplete content. The
  // descriptor is closed even if the sync failed, and the sync error is reported first.
  int sync_err = ::fsync(fd) == 0 ? 0 : errno;
  int close_err = ::close(fd) == 0 ? 0 : errno;
  if (sync_err || close_err) throw StorageError("écriture index: " + os_error_text(sync_err ? sync_err : close_err));
  if (::rename(tmp.c_str(), index.c_str()) != 0) throw StorageError("rename index: " + os_error_text(errno));
  return keys.size();
}

}  // namespace vm::data_migration
