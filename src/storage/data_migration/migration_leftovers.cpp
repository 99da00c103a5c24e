// The leftover check and the removal of the old folders.
#include <set>
#include <vector>

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/data_migration/migration.hpp"
#include "storage/data_migration/migration_fsops.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace vm::data_migration {

namespace fs = std::filesystem;
using storage::StorageError;
using storage::exists_follow;
using storage::lossy_name;

namespace {

constexpr const char* kTarget = "velmaris_lib::data_migration";

bool ignored_name(const std::string& name) {
  for (const char* n : {".cookies", ".DS_Store", "EBWebView", "rezeru-session.lock", "migration-state.json"})
    if (name == n) return true;
  return false;
}

void collect_leftovers(const fs::path& folder, std::vector<fs::path>& leftovers) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) {
    leftovers.push_back(folder);  // unreadable: blocks removal rather than being deleted unseen
    return;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (ignored_name(lossy_name(p))) continue;
    EntryKind kind = entry_kind(p);
    // A FIFO, a socket or a device holds no data; the moves leave it and report it.
    if (kind == EntryKind::Other) continue;
    // A link counts as a leftover of its own: following it could loop back into the walk.
    if (kind == EntryKind::Directory) collect_leftovers(p, leftovers);
    else leftovers.push_back(p);
  }
}

std::vector<fs::path> distinct_old_roots(const MigrationRoots& roots) {
  std::vector<fs::path> out;
  for (const RootPair* pair : {&roots.data, &roots.local_data, &roots.config, &roots.cache}) {
    bool seen = false;
    for (const auto& p : out) seen = seen || p == pair->old_root;
    if (!seen) out.push_back(pair->old_root);
  }
  return out;
}

}  // namespace

void ensure_nothing_left_behind(const MigrationRoots& roots) {
  std::vector<fs::path> leftovers;
  for (const fs::path& old_root : distinct_old_roots(roots))
    if (exists_follow(old_root)) collect_leftovers(old_root, leftovers);
  if (leftovers.empty()) return;
  for (const fs::path& p : leftovers)
    vm::log_error(kTarget, "[migration] reste dans l'ancien dossier : " + debug_quoted(p.native()));
  throw StorageError(std::to_string(leftovers.size()) +
                     " entrée(s) subsistent dans l'ancien dossier, suppression annulée (première : " +
                     debug_quoted(leftovers.front().native()) + ")");
}

void delete_old_roots(const MigrationRoots& roots) {
  for (const fs::path& old_root : distinct_old_roots(roots)) {
    if (!exists_follow(old_root)) continue;
    std::error_code ec;
    fs::remove_all(old_root, ec);
    if (ec)
      vm::log_warn(kTarget, "[migration] suppression " + debug_quoted(old_root.native()) +
                                " échouée : " + os_error_text(ec.value()));
  }
}

}  // namespace vm::data_migration
