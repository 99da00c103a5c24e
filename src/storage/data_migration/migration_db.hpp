// Rewrite of the absolute paths stored in projects.db, done with one connection of its own at
// start-up, before the SQL plug-in opens and migrates the same file.
#pragma once
#include <cstdint>
#include <string>

#include "storage/data_migration/migration_remap.hpp"

namespace vm::data_migration {

// Rewrites `path`, `app_data_path` and `video_path` of every row of `projects` with
// rewrite_abs_path; answers the number of rows updated (0 when the file is missing). Each update
// commits on its own. Throws StorageError: "ouverture {}: {}", "SELECT projects: {}",
// "UPDATE {}: {}", or the library's text when closing fails.
int64_t rewrite_projects_db(const std::string& db_path, const PrefixRewrite& prefixes);

// Rows that still hold a value the rewrite would change (the same rule, so a sibling folder or
// a case variant of the old folder is not counted); 0 when the file is missing. Throws
// StorageError: "ouverture {}: {}", "COUNT stale: {}", or the library's text when closing fails.
int64_t count_stale_rows(const std::string& db_path, const std::string& old_prefix);

}  // namespace vm::data_migration
