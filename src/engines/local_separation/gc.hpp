// Clean-up of the local engines: the orphan sweep the interface asks for, and the start-up
// purge of the separation models, the engines folder and the separator runtime.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vm::local_separation {

// Deletes the sub-folders of `folder` whose names are not in `keep` (files and links stay);
// an empty keep-list deletes nothing. Throws "readdir: ..." / "entry: ...".
uint32_t gc_models_in(const std::string& folder, const std::vector<std::string>& keep);
// Bytes below `folder`, links not followed; 0 when it cannot be listed.
uint64_t dir_size(const std::string& folder);

// The models and engines folders swept with `keep`, and every runtime version but the
// expected one; the number of folders deleted.
// `local_sep_cleanup_orphans`.
uint32_t cleanup_orphans(const std::vector<std::string>& keep);

struct PurgeReport {
  std::vector<std::pair<std::string, uint64_t>> removed;  // path, size before deletion
  std::vector<std::string> failures;                      // "{path}: {system error}"
};
PurgeReport purge_local_sep_assets(const std::string& runtime_folder);

// "1.50" for 1,500,000,000 bytes: gigabytes with two decimals.
std::string gigabytes_text(uint64_t bytes);

// When <app data>/runtime exists, purges it on the thread "local-sep-purge" and returns at once;
// engine commands wait for it (wait_for_purge).
void run_startup_purge();

}  // namespace vm::local_separation
