// Pruning of the proxy cache index (proxy/index.json of the cache folder) at start-up: entries
// whose source lay inside the old data folder can never be found again and go, with their
// proxy folders. This module reads and writes just the index format (version, entries,
// size_limit_bytes; per entry the nine members of a cache entry), nothing else of the cache.
#pragma once
#include <filesystem>
#include <string>

namespace vm::data_migration {

// Answers the number of entries removed (0 when there is no index). Throws StorageError:
// "lecture index: {}", "index.json invalide: {}", "écriture index: {}", "rename index: {}".
size_t prune_stale_entries(const std::filesystem::path& proxy_dir, const std::string& old_prefix);

}  // namespace vm::data_migration
