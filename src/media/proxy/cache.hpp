// The proxy cache: HLS renditions kept between runs under <app cache>/proxy, one folder per
// entry key, and the index `index.json` that tells whether each is still good, when it was last
// used and how much disk it takes. One mutex guards the in-memory index; every operation holds it
// for its whole work (file removals and index saves included) unless said otherwise.
//
// Several processes may share one cache (the app and the command-line client): every save reads
// the file first and lays only this process's own changes and removals over what it holds, so
// an entry another process recorded is never lost by a save of this one.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmaris/base/guarded.hpp"
#include "velmaris/base/json.hpp"

namespace vm::proxy {

inline constexpr uint64_t kDefaultCacheLimit = 21'474'836'480ull;  // 20 GiB

struct CacheEntry {
  std::string proxy_filename;  // "<key>/master.m3u8", relative to the cache directory
  std::string source_path;
  uint64_t source_mtime = 0;  // Unix seconds when recorded
  uint64_t source_size = 0;
  uint64_t last_used = 0;   // Unix seconds; the eviction order
  uint64_t size_bytes = 0;  // measured when recorded; eviction counts this, never the disk
  std::vector<std::string> project_ids;
  double proxy_duration_sec = 0;             // 0 or less: not measured
  std::optional<std::string> mp4_filename;  // "<key>/proxy.mp4"

  bool operator==(const CacheEntry&) const = default;
};

struct CacheIndex {
  uint32_t version = 1;
  std::map<std::string, CacheEntry> entries;  // keyed by entry key; the order is by key
  uint64_t size_limit_bytes = kDefaultCacheLimit;
};

// Reading rules of index.json: the three root members and the seven required entry members
// must be there, once each, with their exact JSON types; other members are skipped; an entry key
// given twice keeps the later entry; nothing but white space may follow. Throws ProxyError.
CacheIndex parse_cache_index(std::string_view text);
Json to_json(const CacheEntry& entry);
Json to_json(const CacheIndex& index);
// The indented form written to disk (two spaces, no final line break).
std::string render_cache_index(const CacheIndex& index);

// An entry whose files are not "<key>/<file>" inside its own key folder (an absolute path, a
// path climbing out, another folder, a bare name) is never produced by the writers; the cache
// drops such an entry without touching the disk.
bool entry_is_contained(const std::string& key, const CacheEntry& entry);

// Writes index.json.tmp (fsynced), then renames it over index.json. Throws ProxyError with the
// failed step's system error text.
void save_index(const std::string& cache_dir, const CacheIndex& index);

uint64_t now_secs();
// Sum of the #EXTINF durations of an HLS media playlist; 0 when unreadable.
double sum_playlist_duration(const std::string& playlist);
// Sum of the sizes of the regular files directly in `dir` (no recursion, links not followed).
uint64_t dir_size(const std::string& dir);
// Free bytes for an unprivileged writer on the volume holding `path`; nullopt when unknown.
std::optional<uint64_t> available_disk_bytes(const std::string& path);

class CacheState {
 public:
  // Creates the directory when needed and loads index.json: a missing or unreadable file gives
  // a fresh index; an invalid one is set aside as "index.json.broken-<secs>"; legacy
  // single-playlist entries and uncontained entries are dropped. Never fails.
  explicit CacheState(std::string cache_dir);

  const std::string& dir() const { return dir_; }

  // Inserts or replaces an entry and saves. Throws ProxyError (poisoned lock, save failure, or
  // "invalid cache entry: {key}" for an entry whose files would lie outside its folder).
  void record(const std::string& key, CacheEntry entry);
  // The file to play for a valid entry (its MP4 copy when present, else its playlist), after
  // checking the playlist, the source's size and time and, once, the rendition's length against
  // `source_duration` (0 turns that check off). Drops entries that fail; nullopt then.
  std::optional<std::string> lookup_validated(const std::string& key, double source_duration);
  // Removes an entry and its files (`proxy_invalidate`); saves also when the key was unknown.
  // Throws ProxyError.
  void invalidate(const std::string& key);
  // `proxy_get_cache_size_limit` and `proxy_set_cache_size_limit` (which evicts to fit after).
  uint64_t size_limit();                 // 0 when poisoned
  void set_size_limit(uint64_t bytes);  // throws ProxyError; the value stays in memory
  // Least-recently-used eviction down to the limit, never touching `keep`. The evicted keys.
  // Finished share renditions (folder "share-<key>" with its marker beside it) count and are
  // evicted too, under their folder's name, by their marker's time (touched at each use).
  // Throws ProxyError (poisoned lock, save failure; removals stand).
  std::vector<std::string> evict_to_fit(const std::vector<std::string>& keep);
  // Removes every entry's files and empties the index (`proxy_purge_all`). Throws ProxyError.
  void purge_all();
  // A copy of every entry, in the index's order (`proxy_list_cache`); empty when poisoned.
  std::vector<std::pair<std::string, CacheEntry>> list_entries();
  // At start-up, before any job can write: removes every sub-folder that no entry names, except
  // the finished share renditions (their completion marker beside them); share folders without
  // a marker were cut short and go. Then the markers whose folder is gone. The number of folders
  // removed.
  size_t sweep_orphans();

 private:
  friend struct CacheStateTestAccess;
  // Saves `index` (held under the lock) merged with the file, and takes the merge as the index.
  // The try_save result: the error text of a failed save.
  std::optional<std::string> save_merged(CacheIndex& index);

  std::string dir_;
  Guarded<CacheIndex> index_;
  // Under the index lock: the keys changed and removed since the last successful save.
  std::set<std::string> changed_, removed_;
};

}  // namespace vm::proxy
