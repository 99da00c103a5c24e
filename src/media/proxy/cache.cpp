/*
 * Keeps the cache's index in memory and on disk and deletes the rendition folders it stops naming.
 * Construction loads and prunes index.json; after that the entry operations take the index lock,
 * edit the map, note the key in changed_ or removed_, and go through save_merged, which folds in
 * what other processes wrote before save_index replaces the file. Deletions of entry files pass a
 * containment check or stay within a folder named by a contained key. Share renditions are not in
 * the index: they are found on disk by a folder name and a marker file, and take part in eviction
 * and the orphan sweep.
 */
#include "media/proxy/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "engines/ffmpeg/text.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/numbers.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace fs = std::filesystem;

namespace vm::proxy {

namespace {

constexpr std::string_view kLogTarget = "velmaris::proxy";

// ---------------------------------------------------------------------------------------------
// Reading index.json

// Builds the document like the DOM parser, but refuses a key given twice in any object except
// the `entries` map, where the later entry wins.
class IndexSax {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // A handler returns true to let the parser go on; false stops the parse and makes sax_parse
  // return false, with the reason kept in error_.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary value"); }
  bool start_object(std::size_t) {
    // The `entries` map is the object under the root's "entries" key.
    const bool entries = frames_.size() == 1 && frames_.back().pending == "entries";
    Json* slot = place(Json::object());
    frames_.push_back(Frame{slot, {}, {}, entries});
    return true;
  }
  bool key(string_t& k) {
    Frame& f = frames_.back();
    // The set remembers the keys seen in this object alone, so the same member name in two
    // different entries is no duplicate.
    if (!f.keys.insert(k).second && !f.is_entries) return fail("duplicate key `" + k + "`");
    f.pending = std::move(k);
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* slot = place(Json::array());
    frames_.push_back(Frame{slot, {}, {}, false});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fail(e.what()); }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // One open object or array: where it sits in the document, the keys it has had so far, and the
  // key whose value comes next. Arrays leave the keys and the pending name empty.
  struct Frame {
    Json* value;
    std::set<std::string> keys;
    std::string pending;
    bool is_entries;
  };

  // Only the innermost open container is ever modified, so the pointers of the open chain stay
  // valid while children are filled.
  Json* place(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    // For a repeated entry key this finds the earlier value again, and the assignment replaces it
    // whole, so no members of the first entry survive in the second.
    Json& slot = (*f.value)[f.pending];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool fail(std::string why) {
    // The first reason is kept, so a later failure cannot hide what stopped the parse.
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  Json root_;
  std::vector<Frame> frames_;
  std::string error_;
};

[[noreturn]] void invalid(const std::string& why) { throw ProxyError("invalid proxy index: " + why); }

const Json& required(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) invalid(std::string("missing field `") + key + "`");
  return *it;
}

uint64_t read_u64(const Json& object, const char* key) {
  const Json& v = required(object, key);
  // The parser types a number by how it is written: 5 is unsigned, while -5, 5.0 and a value above
  // UINT64_MAX are not and are refused here.
  if (!v.is_number_unsigned()) invalid(std::string("`") + key + "` is not an unsigned 64-bit integer");
  return v.get<uint64_t>();
}

std::string read_text(const Json& object, const char* key) {
  const Json& v = required(object, key);
  if (!v.is_string()) invalid(std::string("`") + key + "` is not a string");
  return v.get<std::string>();
}

CacheEntry read_entry(const Json& v) {
  if (!v.is_object()) invalid("an entry is not an object");
  CacheEntry e;
  e.proxy_filename = read_text(v, "proxy_filename");
  e.source_path = read_text(v, "source_path");
  e.source_mtime = read_u64(v, "source_mtime");
  e.source_size = read_u64(v, "source_size");
  e.last_used = read_u64(v, "last_used");
  e.size_bytes = read_u64(v, "size_bytes");
  const Json& ids = required(v, "project_ids");
  if (!ids.is_array()) invalid("`project_ids` is not an array");
  for (const auto& id : ids) {
    if (!id.is_string()) invalid("a project id is not a string");
    e.project_ids.push_back(id.get<std::string>());
  }
  // May be absent, which leaves the default 0, "not measured", and makes lookup_validated measure
  // the rendition later. Unlike `mp4_filename`, a null is refused.
  if (auto it = v.find("proxy_duration_sec"); it != v.end()) {
    if (!it->is_number()) invalid("`proxy_duration_sec` is not a number");
    e.proxy_duration_sec = it->get<double>();
  }
  // Null means the same as absent, since to_json writes null for an entry without an MP4 copy.
  if (auto it = v.find("mp4_filename"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) invalid("`mp4_filename` is not a string");
    e.mp4_filename = it->get<std::string>();
  }
  return e;
}

// ---------------------------------------------------------------------------------------------
// Files

bool is_safe_component(std::string_view name) {
  // A name that passes adds exactly one level when joined to a directory. The NUL check matters
  // because the system calls take C strings and would stop at it, acting on a shorter path than
  // the one checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// "<key>/<file>" with <file> one plain component.
bool names_file_in_folder(const std::string& key, std::string_view rel) {
  // For key "ab", "ab/master.m3u8" passes; "ab/" is too short, "abc/x" has no slash after the key,
  // and "ab/x/y" fails in the component check because of its second slash.
  if (rel.size() <= key.size() + 1 || rel.compare(0, key.size(), key) != 0 || rel[key.size()] != '/') return false;
  return is_safe_component(rel.substr(key.size() + 1));
}

bool has_m3u8_extension(const std::string& path) { return fs::path(path).extension() == ".m3u8"; }

// The entry's own folder, removed with everything in it; a symbolic link of that name loses
// only the link, and anything else of that name is left alone.
void remove_entry_folder(const std::string& folder) {
  // lstat looks at the name itself, so a link to a folder shows up as a link and is not walked
  // into.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return;
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) fs::remove_all(folder, ec);
  else if (S_ISLNK(st.st_mode)) ::unlink(folder.c_str());
}

// One file of an entry, only while its folder is a real folder of the cache (a link could
// lead anywhere).
void remove_file_in_entry_folder(const std::string& folder, const std::string& file) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::unlink(file.c_str());
}

std::string join(const std::string& dir, const std::string& rel) { return dir + "/" + rel; }

// The removal rule: a playlist's whole folder, any other file alone; never outside the
// entry's folder.
void remove_entry_files(const std::string& dir, const std::string& key, const CacheEntry& e) {
  // The index is read from a file that other programs can edit, so the paths are checked again
  // right before anything is deleted.
  if (!entry_is_contained(key, e)) return;
  const std::string folder = join(dir, key);
  const std::string target = join(dir, e.proxy_filename);
  if (has_m3u8_extension(target)) remove_entry_folder(folder);
  else remove_file_in_entry_folder(folder, target);
}

// Turns each failure into text, so callers can finish their work under the lock and decide
// afterwards whether to throw it or ignore it.
std::optional<std::string> try_save(const std::string& dir, const CacheIndex& index) noexcept {
  try {
    save_index(dir, index);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error");
  }
}

void write_all(int fd, std::string_view data) {
  // write may take only part of the data, so the view is moved past what was written and the rest
  // is tried again; an interrupted call is simply repeated.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ProxyError(os_error_text(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Times before 1970 become 0; a plain cast would wrap a negative value to a huge one.
uint64_t mtime_secs(const struct stat& st) { return st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0; }

constexpr std::string_view kSharePrefix = "share-";
constexpr std::string_view kShareMarkerSuffix = ".complete";

// Also true for the marker files, which share the prefix; callers that want folders must rule out
// the suffix or check the file type.
bool is_share_folder_name(std::string_view name) { return name.starts_with(kSharePrefix); }

bool has_share_marker(const std::string& dir, const std::string& name) {
  struct stat st {};
  return ::stat(join(dir, name + std::string(kShareMarkerSuffix)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A finished share rendition on disk: its folder's name, its marker's time, its files' size.
struct ShareRendition {
  std::string name;
  uint64_t last_used = 0;
  uint64_t size = 0;
};

std::vector<ShareRendition> finished_share_renditions(const std::string& dir) {
  std::vector<ShareRendition> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Skips the markers themselves, and with them a folder whose name ends in the marker suffix.
    if (!is_share_folder_name(name) || name.ends_with(kShareMarkerSuffix)) continue;
    struct stat folder {}, marker {};
    if (::lstat(it->path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) continue;
    if (::stat(join(dir, name + std::string(kShareMarkerSuffix)).c_str(), &marker) != 0 || !S_ISREG(marker.st_mode))
      continue;
    out.push_back({name, mtime_secs(marker), dir_size(it->path().string())});
  }
  // Directory order is arbitrary; sorting by name makes eviction pick the same rendition each time
  // when two were last used in the same second.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// The marker first: a folder without it is never taken for a finished rendition.
void remove_share_rendition(const std::string& dir, const std::string& name) {
  ::unlink(join(dir, name + std::string(kShareMarkerSuffix)).c_str());
  remove_entry_folder(join(dir, name));
}

// An unsigned sum that overflows comes out smaller than its operands: UINT64_MAX + 1 gives 0, so
// the result is pinned to UINT64_MAX. Absurd sizes in the index then read as "over the limit"
// instead of wrapping to a small total.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// The file's text; nullopt when it is missing or unreadable.
std::optional<std::string> read_index_text(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // An empty file sets a failure flag on the string stream only, so it comes back as empty text,
  // not nullopt, and the loader treats it as a broken index, not a missing one.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

CacheIndex load_or_init_index(const std::string& dir) {
  std::error_code ec;
  // The error is dropped on purpose of starting anyway: without the directory the read below finds
  // nothing and a fresh index results, and a later save reports the trouble.
  fs::create_directories(dir, ec);
  const std::string path = join(dir, "index.json");
  const std::optional<std::string> read = read_index_text(path);
  if (!read) return CacheIndex{};
  const std::string& text = *read;
  CacheIndex index;
  try {
    index = parse_cache_index(text);
  } catch (const std::exception&) {
    // Moved out of the way so that the next save does not overwrite the only copy of the
    // unreadable index.
    const std::string aside = path + ".broken-" + std::to_string(now_secs());
    ::rename(path.c_str(), aside.c_str());
    return CacheIndex{};
  }

  size_t uncontained = 0, legacy = 0;
  for (auto it = index.entries.begin(); it != index.entries.end();) {
    // This test has to come before the legacy one, which deletes a folder named by the key: only a
    // key that is one plain component may reach that deletion.
    if (!entry_is_contained(it->first, it->second)) {
      it = index.entries.erase(it);  // the disk is not touched for such an entry
      ++uncontained;
    } else if (std::string_view(it->second.proxy_filename).ends_with("/index.m3u8")) {
      remove_entry_folder(join(dir, it->first));
      it = index.entries.erase(it);
      ++legacy;
    } else {
      ++it;
    }
  }
  // A failed save is not reported; the index in memory is already pruned and is used as it is.
  if (uncontained || legacy) try_save(dir, index);
  if (uncontained)
    log_warn(kLogTarget, "[proxy] dropped " + std::to_string(uncontained) +
                             " index entries whose files lie outside their folder");
  if (legacy)
    log_warn(kLogTarget,
             "[proxy] migrated cache: dropped " + std::to_string(legacy) + " legacy single-playlist entries");
  return index;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Index format

CacheIndex parse_cache_index(std::string_view text) {
  IndexSax sax;
  // The last argument makes the parse strict, so text after the closing brace is an error too.
  if (!Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true)) invalid(sax.error());
  const Json& root = sax.root();
  if (!root.is_object()) invalid("the index is not an object");
  CacheIndex index;
  const Json& version = required(root, "version");
  // The range is checked on the 64-bit value, before the cast could cut 4294967296 down to 0.
  if (!version.is_number_unsigned() || version.get<uint64_t>() > UINT32_MAX)
    invalid("`version` is not an unsigned 32-bit integer");
  index.version = static_cast<uint32_t>(version.get<uint64_t>());
  const Json& entries = required(root, "entries");
  if (!entries.is_object()) invalid("`entries` is not an object");
  for (const auto& [key, value] : entries.items()) index.entries[key] = read_entry(value);
  index.size_limit_bytes = read_u64(root, "size_limit_bytes");
  return index;
}

Json to_json(const CacheEntry& e) {
  Json j = Json::object();
  j["proxy_filename"] = e.proxy_filename;
  j["source_path"] = e.source_path;
  j["source_mtime"] = e.source_mtime;
  j["source_size"] = e.source_size;
  j["last_used"] = e.last_used;
  j["size_bytes"] = e.size_bytes;
  j["project_ids"] = e.project_ids;
  j["proxy_duration_sec"] = e.proxy_duration_sec;
  j["mp4_filename"] = e.mp4_filename ? Json(*e.mp4_filename) : Json(nullptr);
  return j;
}

Json to_json(const CacheIndex& index) {
  Json j = Json::object();
  j["version"] = index.version;
  Json entries = Json::object();
  for (const auto& [key, e] : index.entries) entries[key] = to_json(e);
  j["entries"] = std::move(entries);
  j["size_limit_bytes"] = index.size_limit_bytes;
  return j;
}

std::string render_cache_index(const CacheIndex& index) {
  // Paths and names may hold bytes that are not UTF-8, on which dump would throw by default; the
  // replace handler writes a substitution character in their place, so one odd path cannot block
  // every save.
  return to_json(index).dump(2, ' ', false, Json::error_handler_t::replace);
}

bool entry_is_contained(const std::string& key, const CacheEntry& e) {
  // The key is checked by itself first, because it is joined to the cache directory to name the
  // folder that gets deleted.
  if (!is_safe_component(key) || !names_file_in_folder(key, e.proxy_filename)) return false;
  return !e.mp4_filename || names_file_in_folder(key, *e.mp4_filename);
}

// Readers find either the old index or the complete new one, since the target name only changes
// hands in the rename. A failure before that leaves the old file as it was.
void save_index(const std::string& cache_dir, const CacheIndex& index) {
  const std::string text = render_cache_index(index);
  const std::string tmp = join(cache_dir, "index.json.tmp");
  const std::string target = join(cache_dir, "index.json");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw ProxyError(os_error_text(errno));
  try {
    write_all(fd, text);
    // The data must reach the disk before the rename does; otherwise a crash could leave the final
    // name pointing at an empty or partial file.
    if (::fsync(fd) != 0) throw ProxyError(os_error_text(errno));
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw ProxyError(os_error_text(errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) throw ProxyError(os_error_text(errno));
  // Syncing the directory makes the rename itself survive a crash. Failures are ignored here
  // because the new index is already in place.
  const int dfd = ::open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// ---------------------------------------------------------------------------------------------
// Measures

uint64_t now_secs() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

// Expects a media playlist; a master playlist lists other playlists and carries no segment
// durations, so it would add up to 0.
double sum_playlist_duration(const std::string& playlist) {
  std::ifstream in(playlist, std::ios::binary);
  if (!in) return 0;
  double total = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("#EXTINF:")) continue;
    std::string_view rest = std::string_view(line).substr(8);
    // "#EXTINF:6.006,title" is cut to "6.006,title" and then to "6.006"; with no comma the whole
    // rest is taken.
    rest = rest.substr(0, rest.find(','));
    const auto v = parse_decimal(ffmpeg_text::trim(rest));
    // An unparsable duration counts as nothing, and an infinite or NaN one is left out because it
    // would spoil the whole sum.
    if (v && std::isfinite(*v)) total += *v;
  }
  return total;
}

uint64_t dir_size(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    // A listing that fails midway ends the walk, and the bytes counted so far are returned.
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

std::optional<uint64_t> available_disk_bytes(const std::string& path) {
  // realpath allocates the result with malloc, hence free as the deleter. It fails for a path that
  // does not exist, which gives nullopt.
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
  if (!canonical) return std::nullopt;
  struct statvfs vfs {};
  if (::statvfs(canonical.get(), &vfs) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize bytes: 1000 free blocks of 4096 make 4096000 bytes. Both are
  // widened first so that the product is taken in 64 bits.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

// ---------------------------------------------------------------------------------------------
// CacheState

namespace {

// The lock, with a poisoned guard reported as the proxy's error text.
template <class G>
auto lock_or_throw(G& guard) {
  try {
    return guard.lock();
  } catch (const PoisonedError& e) {
    throw ProxyError(e.what());
  }
}

}  // namespace

// dir_ is declared before index_ and so is initialised first; the loader reads dir_, and swapping
// the two members would hand it an unconstructed string.
CacheState::CacheState(std::string cache_dir) : dir_(std::move(cache_dir)), index_(load_or_init_index(dir_)) {}

// Call it with the index lock held. It replaces the whole entries map, so iterators and references
// into it are dead afterwards. With a and b in the file, a removed here and c recorded here, the
// result is b and c. The version and size limit are not merged; this process's values are written.
std::optional<std::string> CacheState::save_merged(CacheIndex& index) {
  // Another process on the same cache (the command-line client, a second window of the app) may
  // have saved since: its entries are taken from the file, and only what this one changed or
  // removed since then is laid over them. An unreadable file merges nothing.
  if (auto text = read_index_text(join(dir_, "index.json"))) {
    try {
      CacheIndex disk = parse_cache_index(*text);
      std::map<std::string, CacheEntry> merged;
      for (auto& [key, e] : disk.entries)
        if (entry_is_contained(key, e) && !removed_.count(key) && !changed_.count(key)) merged[key] = std::move(e);
      // A key that was changed and later removed is no longer in the index and is skipped, while
      // one removed and then recorded again is found and put back, so both sets may hold the same
      // key.
      for (const auto& key : changed_)
        if (auto it = index.entries.find(key); it != index.entries.end()) merged[key] = it->second;
      // An entry this process holds but has not touched, and which the file no longer lists,
      // disappears here: another process removed it.
      index.entries = std::move(merged);
    } catch (const std::exception&) {
      // a broken file is replaced by this process's view
    }
  }
  // On failure both sets are kept, so the next save lays the same changes over the file again.
  auto error = try_save(dir_, index);
  if (!error) {
    changed_.clear();
    removed_.clear();
  }
  return error;
}

void CacheState::record(const std::string& key, CacheEntry entry) {
  if (!entry_is_contained(key, entry)) throw ProxyError("invalid cache entry: " + key);
  std::optional<std::string> error;
  {
    // The error leaves the block as text and is thrown once the lock is released; by then the
    // entry is in memory and stays there even when the save failed.
    auto index = lock_or_throw(index_);
    index->entries[key] = std::move(entry);
    changed_.insert(key);
    error = save_merged(*index);
  }
  if (error) throw ProxyError(*error);
}

// Works in two locked steps: the first checks the playlist and marks the use, the second compares
// the source and the length. The lock is free between them, so the entry is looked up afresh in
// the second. Failed saves are ignored, since the answer does not depend on them, and a poisoned
// lock reads as a miss.
std::optional<std::string> CacheState::lookup_validated(const std::string& key, double source_duration) {
  try {
    std::string playlist;
    {
      auto index = index_.lock();
      auto it = index->entries.find(key);
      if (it == index->entries.end()) return std::nullopt;
      playlist = join(dir_, it->second.proxy_filename);
      struct stat st {};
      if (::stat(playlist.c_str(), &st) != 0 || !has_m3u8_extension(playlist)) {
        index->entries.erase(it);
        removed_.insert(key);
        remove_file_in_entry_folder(join(dir_, key), playlist);
        save_merged(*index);
        return std::nullopt;
      }
      // Every hit moves the entry to the young end of the eviction order, and counts as a change
      // so that the merge keeps the new time.
      it->second.last_used = now_secs();
      changed_.insert(key);
      save_merged(*index);
    }

    std::optional<std::string> mp4;
    bool drop_folder = false;
    {
      auto index = index_.lock();
      auto it = index->entries.find(key);
      if (it == index->entries.end()) return std::nullopt;
      CacheEntry& e = it->second;  // possibly replaced meanwhile: validate what is there now
      playlist = join(dir_, e.proxy_filename);
      struct stat src {};
      // When the source cannot be examined, for instance because its drive is not mounted, the
      // comparison is skipped and the entry stays usable.
      if (::stat(e.source_path.c_str(), &src) == 0) {
        const uint64_t mtime = mtime_secs(src);
        const uint64_t size = static_cast<uint64_t>(src.st_size);
        if (mtime != e.source_mtime || size != e.source_size) {
          // The message reads the old values through `e`, so it must come before the erase that
          // destroys the entry.
          log_warn(kLogTarget, "[proxy] cache invalidate (source changed): " + key + " mtime " +
                                   std::to_string(e.source_mtime) + "→" + std::to_string(mtime) + " size " +
                                   std::to_string(e.source_size) + "→" + std::to_string(size));
          index->entries.erase(it);
          removed_.insert(key);
          save_merged(*index);
          drop_folder = true;
        }
      }
      // The drop_folder test comes first because `e` no longer exists once the entry has been
      // erased above.
      if (!drop_folder && e.proxy_duration_sec <= 0 && source_duration > 0) {
        const double measured = sum_playlist_duration(join(join(dir_, key), "output_video.m3u8"));
        // Allows a shortfall of 5 percent, at least 2 seconds. For a 100 s source the tolerance is
        // 5 s: a measured 94 s is dropped, 96 s is kept. For a 20 s source the 2 s floor applies.
        const double tolerance = std::max(0.05 * source_duration, 2.0);
        if (source_duration > measured + tolerance) {
          log_warn(kLogTarget, "[proxy] cache invalidate (truncated legacy entry): " + key + " proxy " +
                                   one_decimal(measured) + "s vs source " + one_decimal(source_duration) + "s");
          index->entries.erase(it);
          removed_.insert(key);
          save_merged(*index);
          drop_folder = true;
        } else {
          // Storing a positive length is what makes the check happen once; a measured 0 that
          // passes, possible for sources up to 2 s, is measured again next time.
          e.proxy_duration_sec = measured;
          changed_.insert(key);
        }
      }
      if (!drop_folder) {
        // Copied out before the save, which replaces the map that `e` points into.
        mp4 = e.mp4_filename;
        save_merged(*index);
      }
    }
    // The deletion may take long and runs without the lock; the index in memory has stopped naming
    // the folder by then.
    if (drop_folder) {
      remove_entry_folder(join(dir_, key));
      return std::nullopt;
    }
    if (mp4) {
      const std::string mp4_path = join(dir_, *mp4);
      struct stat st {};
      // An MP4 copy that has vanished is no reason to drop the entry: the playlist is returned
      // instead.
      if (::stat(mp4_path.c_str(), &st) == 0) return mp4_path;
    }
    return playlist;
  } catch (const PoisonedError&) {
    return std::nullopt;
  }
}

void CacheState::invalidate(const std::string& key) {
  std::optional<std::string> error;
  {
    auto index = lock_or_throw(index_);
    auto it = index->entries.find(key);
    if (it != index->entries.end()) {
      const CacheEntry entry = std::move(it->second);
      index->entries.erase(it);
      remove_entry_files(dir_, key, entry);
    }
    // Noted even for a key unknown here, so that the merge also drops an entry which another
    // process recorded under it.
    removed_.insert(key);
    error = save_merged(*index);
  }
  if (error) throw ProxyError(*error);
}

uint64_t CacheState::size_limit() {
  try {
    return index_.lock()->size_limit_bytes;
  } catch (const PoisonedError&) {
    return 0;
  }
}

void CacheState::set_size_limit(uint64_t bytes) {
  std::optional<std::string> error;
  {
    auto index = lock_or_throw(index_);
    index->size_limit_bytes = bytes;
    error = save_merged(*index);
  }
  if (error) throw ProxyError(*error);
}

// Adds up the recorded sizes of entries and share renditions, then removes the oldest until the
// total fits. With a limit of 100 and sizes 60, 50 and 30 from oldest to newest, the total of 140
// falls to 80 after the first removal and the loop stops. Kept keys still count towards the total,
// so the result can stay above the limit.
std::vector<std::string> CacheState::evict_to_fit(const std::vector<std::string>& keep) {
  std::vector<std::string> evicted;
  std::optional<std::string> error;
  {
    auto index = lock_or_throw(index_);
    const std::vector<ShareRendition> shares = finished_share_renditions(dir_);
    uint64_t total = 0;
    for (const auto& [key, e] : index->entries) total = saturating_add(total, e.size_bytes);
    for (const auto& s : shares) total = saturating_add(total, s.size);
    if (total <= index->size_limit_bytes) return evicted;

    struct Candidate {
      std::string key;
      uint64_t last_used;
      uint64_t size;
      bool share;
    };
    auto kept = [&](const std::string& key) { return std::find(keep.begin(), keep.end(), key) != keep.end(); };
    std::vector<Candidate> candidates;
    for (const auto& [key, e] : index->entries)
      if (!kept(key)) candidates.push_back({key, e.last_used, e.size_bytes, false});
    for (const auto& s : shares)
      if (!kept(s.name) && !index->entries.count(s.name)) candidates.push_back({s.name, s.last_used, s.size, true});
    // Oldest first. The stable sort leaves equal times in list order: index entries before share
    // renditions, each group by name.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.last_used < b.last_used; });
    for (const auto& c : candidates) {
      if (total <= index->size_limit_bytes) break;
      if (c.share) {
        remove_share_rendition(dir_, c.key);
      } else {
        // The find cannot miss: the candidates came from this same map under the same lock, and
        // the merge that could change it runs only after the loop.
        auto it = index->entries.find(c.key);
        const CacheEntry entry = std::move(it->second);
        index->entries.erase(it);
        removed_.insert(c.key);
        remove_entry_files(dir_, c.key, entry);
      }
      evicted.push_back(c.key);
      // Held at 0, since a total pinned by saturating_add can be smaller than the sizes it was
      // made from.
      total = c.size >= total ? 0 : total - c.size;
    }
    error = save_merged(*index);
  }
  if (error) throw ProxyError(*error);
  return evicted;
}

void CacheState::purge_all() {
  std::optional<std::string> error;
  {
    auto index = lock_or_throw(index_);
    for (const auto& [key, e] : index->entries) {
      remove_entry_files(dir_, key, e);
      // Without this the merge would read the purged entries back from the file. Share renditions
      // are not in the index and stay on disk.
      removed_.insert(key);
    }
    index->entries.clear();
    error = save_merged(*index);
  }
  if (error) throw ProxyError(*error);
}

std::vector<std::pair<std::string, CacheEntry>> CacheState::list_entries() {
  try {
    auto index = index_.lock();
    return {index->entries.begin(), index->entries.end()};
  } catch (const PoisonedError&) {
    return {};
  }
}

size_t CacheState::sweep_orphans() {
  // A poisoned index lists nothing, which would make every entry folder look orphaned.
  if (index_.is_poisoned()) return 0;
  std::set<std::string> keys;
  for (auto& [key, e] : list_entries()) keys.insert(key);
  std::error_code ec;
  fs::directory_iterator it(dir_, ec), end;
  if (ec) return 0;
  size_t removed = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code item_ec;
    const std::string name = it->path().filename().string();
    if (!it->is_directory(item_ec) || item_ec) continue;  // a link to a folder counts as one
    // Index keys are text, so a folder whose name is not valid UTF-8 cannot be compared with them
    // and is left alone.
    if (!is_valid_utf8(name) || keys.count(name)) continue;
    // A share folder without its marker falls through to the removal, as does one whose marker
    // name is not a regular file.
    if (is_share_folder_name(name) && has_share_marker(dir_, name)) continue;  // a finished share rendition
    std::error_code rm_ec;
    fs::remove_all(it->path(), rm_ec);  // a link loses only itself
    if (rm_ec) {
      log_warn(kLogTarget, "[proxy] sweep_orphans: failed to remove " + it->path().string() + ": " +
                               os_error_text(rm_ec.value()));
      // A folder that could not be removed is logged and not counted, and the sweep goes on with
      // the next.
      continue;
    }
    ++removed;
  }
  // A share rendition's completion marker stands beside its folder; with the folder gone it
  // names nothing.
  std::vector<fs::path> markers;
  std::error_code list_ec;
  for (fs::directory_iterator m(dir_, list_ec); !list_ec && m != end; m.increment(list_ec)) {
    const std::string name = m->path().filename().string();
    std::error_code st_ec;
    if (is_share_folder_name(name) && name.ends_with(kShareMarkerSuffix) &&
        !fs::exists(dir_ + "/" + name.substr(0, name.size() - 9), st_ec) && !st_ec)
      markers.push_back(m->path());
  }
  // Done after the walk, so that the directory is not changed while it is being listed.
  for (const auto& m : markers) fs::remove(m, list_ec);
  return removed;
}

}  // namespace vm::proxy
