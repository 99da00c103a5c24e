// One migration pass: the four move passes, the collision settlement, then the rewrites of the
// proxy index, the projects database and the project documents.
#include <algorithm>
#include <vector>

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/data_migration/migration.hpp"
#include "storage/data_migration/migration_db.hpp"
#include "storage/data_migration/migration_fsops.hpp"
#include "storage/data_migration/migration_proxy_index.hpp"
#include "storage/data_migration/migration_remap.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace vm::data_migration {

namespace fs = std::filesystem;
using storage::StorageError;
using storage::io_error_text;
using storage::exists_follow;
using storage::is_dir_follow;
using storage::lossy_name;
using storage::lossy_path;

namespace {

constexpr const char* kTarget = "velmaris_lib::data_migration";

std::string q(const fs::path& p) { return debug_quoted(p.native()); }

// Joins the relative part to the new root of the same kind. Skip falls out of the switch and
// yields an empty path, which must not reach move_merge; apply_target returns before this call for
// that kind.
fs::path target_path(const EntryTarget& t, const MigrationRoots& roots) {
  switch (t.kind) {
    case EntryTarget::Kind::Data: return roots.data.new_root / t.relative;
    case EntryTarget::Kind::LocalData: return roots.local_data.new_root / t.relative;
    case EntryTarget::Kind::Config: return roots.config.new_root / t.relative;
    case EntryTarget::Kind::Cache: return roots.cache.new_root / t.relative;
    case EntryTarget::Kind::Skip: break;
  }
  return {};
}

void apply_target(const fs::path& entry, const EntryTarget& target, const MigrationRoots& roots,
                  std::vector<Collision>& collisions, std::vector<fs::path>& not_carried) {
  if (target.kind == EntryTarget::Kind::Skip) return;
  move_merge(entry, target_path(target, roots), collisions, &not_carried);
}

// Lists only the top level of `old_root`: `remap` picks a target from each entry's name, and
// move_merge deals with whatever lies beneath. An absent root means there is nothing to do. The
// first failure ends the whole pass with StorageError, while a clash is merely recorded and the
// walk goes on.
template <class Remap>
void move_pass(const fs::path& old_root, const MigrationRoots& roots, std::vector<Collision>& collisions,
               std::vector<fs::path>& not_carried, Remap remap) {
  if (!exists_follow(old_root)) return;
  std::error_code ec;
  fs::directory_iterator it(old_root, ec), end;
  if (ec) throw StorageError("read_dir " + q(old_root) + ": " + os_error_text(ec.value()));
  for (; it != end; it.increment(ec)) {
    if (ec) throw StorageError(os_error_text(ec.value()));
    const fs::path& p = it->path();
    std::string name = lossy_name(p);
    // The flag follows links, so a link to a folder is sorted by name like a folder, although
    // move_merge still moves the link itself.
    EntryTarget target = remap(name, is_dir_follow(p));
    try {
      apply_target(p, target, roots, collisions, not_carried);
    } catch (const std::exception& e) {
      throw StorageError("déplacement " + name + ": " + io_error_text(e));
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete. Without this check a half-read folder would pass for a finished one.
  if (ec) throw StorageError(os_error_text(ec.value()));
}

// The path of `p` relative to the first of `bases` that contains it, else its last component.
fs::path quarantine_name(const fs::path& p, std::initializer_list<const fs::path*> bases) {
  for (const fs::path* base : bases) {
    // Compares whole path components, not characters: base /new/data holds
    // /new/data/settings/a.json and gives settings/a.json, but it does not hold
    // /new/database/a.json. A path equal to the base leaves no components and is not accepted as a
    // match.
    auto [b, pi] = std::mismatch(base->begin(), base->end(), p.begin(), p.end());
    if (b == base->end() && pi != p.end()) {
      fs::path rel;
      for (; pi != p.end(); ++pi) rel /= *pi;
      return rel;
    }
  }
  return p.filename();
}

// Decides which side of each recorded clash keeps the destination; the other side is kept under
// the new data folder's quarantine. It must run after all the move passes, once the list is
// complete.
void settle_collisions(const MigrationRoots& roots, const std::vector<Collision>& collisions, bool retry) {
  fs::path quarantine = roots.data.new_root / "backups" / "migration-conflits";
  for (const Collision& c : collisions) {
    if (!retry) {
      // Full pass: the old entry wins, what was recreated at the destination is set aside.
      if (!exists_follow(c.source)) continue;
      fs::path name = quarantine_name(c.destination, {&roots.data.new_root, &roots.local_data.new_root,
                                                      &roots.config.new_root, &roots.cache.new_root});
      // Two roots can give the same relative name, for instance settings/a.json from both data and
      // config. move_to_unique then stores the second one as a-2.json instead of replacing the
      // first.
      fs::path to = quarantine / name;
      vm::log_warn(kTarget, "[migration] collision : l'ancien fichier gagne, l'homonyme recréé part en quarantaine : " +
                                q(c.destination) + " -> " + q(to));
      try {
        // The destination has to be vacated first, otherwise the move_merge below would meet the
        // same clash again.
        move_to_unique(c.destination, to);
      } catch (const std::exception& e) {
        throw StorageError("quarantaine " + q(c.destination) + ": " + io_error_text(e));
      }
      std::vector<Collision> again;
      try {
        move_merge(c.source, c.destination, again);
      } catch (const std::exception& e) {
        throw StorageError("déplacement après quarantaine " + q(c.source) + ": " + io_error_text(e));
      }
      // A fresh list separates this move from the clashes being walked; an entry in it means the
      // destination was still blocked.
      if (!again.empty()) throw StorageError("collision persistante après quarantaine : " + q(c.source));
    } else {
      // Retry pass: what is already in place wins, the surviving old entry is set aside.
      fs::path name = quarantine_name(c.source, {&roots.data.old_root, &roots.local_data.old_root,
                                                 &roots.config.old_root, &roots.cache.old_root});
      fs::path to = quarantine / name;
      vm::log_warn(kTarget, "[migration] collision divergente mise en quarantaine : " + q(c.source) + " -> " + q(to));
      try {
        move_to_unique(c.source, to);
      } catch (const std::exception& e) {
        throw StorageError("quarantaine " + q(c.source) + ": " + io_error_text(e));
      }
    }
  }
}

}  // namespace

// Order matters here: moves, then clashes, then rewrites, because the rewrites open the index, the
// database and the documents at their new places. Any StorageError leaves the later steps undone.
// The returned list holds the entries move_merge could not carry.
std::vector<fs::path> move_and_rewrite(const MigrationRoots& roots, bool retry) {
  std::vector<Collision> collisions;
  std::vector<fs::path> not_carried;
  // The data pass can also send folders to the new cache, so the entries of the old cache are
  // already in place when those arrive and are merged.
  move_pass(roots.cache.old_root, roots, collisions, not_carried,
            [](const std::string& name, bool) { return remap_cache_entry(name); });
  // With a shared old root, this pass would move everything to the config folder under its old
  // name and leave nothing for remap_data_entry to sort. The local data pass is guarded for the
  // same reason.
  if (roots.config.old_root != roots.data.old_root)
    move_pass(roots.config.old_root, roots, collisions, not_carried, [](const std::string& name, bool) {
      return EntryTarget{EntryTarget::Kind::Config, name};
    });
  if (roots.local_data.old_root != roots.data.old_root)
    move_pass(roots.local_data.old_root, roots, collisions, not_carried, remap_local_entry);
  move_pass(roots.data.old_root, roots, collisions, not_carried, remap_data_entry);

  settle_collisions(roots, collisions, retry);

  PrefixRewrite prefixes{lossy_path(roots.data.old_root), lossy_path(roots.data.new_root)};

  try {
    prune_stale_entries(roots.cache.new_root / "proxy", prefixes.old_prefix);
  } catch (const std::exception&) {
    // The proxy cache sets an unreadable index aside itself when it opens it.
  }

  std::string db = (roots.config.new_root / "projects.db").string();
  rewrite_projects_db(db, prefixes);
  rewrite_project_documents(roots.data.new_root, prefixes);

  // Counts again after the rewrite, so that a row still holding the old prefix stops the migration
  // instead of going unnoticed.
  int64_t stale = count_stale_rows(db, prefixes.old_prefix);
  if (stale > 0) throw StorageError(std::to_string(stale) + " ligne(s) SQLite pointent encore vers l'ancien dossier");

  if (exists_follow(roots.config.old_root / "projects.db") || exists_follow(roots.data.old_root / "projects.db"))
    throw StorageError("projects.db n'a pas été déplacée");
  return not_carried;
}

}  // namespace vm::data_migration
