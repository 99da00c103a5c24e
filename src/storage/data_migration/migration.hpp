// Start-up data migration: whatever the former identifier left in its folders moves into the
// folders of the current one, stored paths follow, and the old folders go once nothing is left.
// Runs in the set-up of the "startup-data" plug-in, before the projects database is opened.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/host/plugin.hpp"

namespace vm::data_migration {

namespace fs = std::filesystem;

inline constexpr const char* kOldIdentifier = "fr.trelvo.velmaris";

struct RootPair {
  fs::path old_root;  // the folder named kOldIdentifier beside new_root
  fs::path new_root;
};

// Always in this order: data, local data, configuration, cache.
struct MigrationRoots {
  RootPair data;
  RootPair local_data;
  RootPair config;
  RootPair cache;
};

enum class MigrationOutcome { NothingToDo, Migrated, RetriedCleanupOnly };
const char* outcome_name(MigrationOutcome outcome);

// Managed state: absent text when the start had nothing to tell; otherwise why the migration did
// not complete, what it could not carry, that the projects database was set aside, or that a
// set-aside one is still in the backups folder (one line each). The interface skips its orphan
// clean-ups whenever there is a text.
struct MigrationReport {
  std::optional<std::string> text;
};

// nullopt when one of the folders has no parent.
std::optional<MigrationRoots> roots_from_new(const fs::path& data, const fs::path& local_data, const fs::path& config,
                                             const fs::path& cache);

// Throws StorageError with the text that becomes the report. The entries of the old folders
// that were left in place because they are neither files, folders nor links are appended to
// `not_carried` when given.
MigrationOutcome run_startup_migration(const MigrationRoots& roots, std::vector<fs::path>* not_carried = nullptr);

// "migration-state.json" in `folder`: {"version":1,"status":<status>}. Throws StorageError.
void write_status(const fs::path& folder, const std::string& status);

// The moves, the collision settlement and the rewrites of one pass (throws StorageError).
// Answers the entries left in place because they are neither files, folders nor links.
std::vector<fs::path> move_and_rewrite(const MigrationRoots& roots, bool retry);

// Fails (StorageError) when an old folder still holds anything but ignored names.
void ensure_nothing_left_behind(const MigrationRoots& roots);
// Removes every existing old folder; failures are logged.
void delete_old_roots(const MigrationRoots& roots);

// The report of the migration over the given folders (what the set-up stores).
MigrationReport migrate_folders(const fs::path& data, const fs::path& local_data, const fs::path& config,
                                const fs::path& cache);

// What the set-up does over the given folders: the migration, with a projects database that
// SQLite cannot read set aside under the backups folder before and after it (the report says so
// first, then what the migration reports, then the hold on the orphan clean-ups while anything
// set aside is still there).
MigrationReport start_on_folders(const fs::path& data, const fs::path& local_data, const fs::path& config,
                                 const fs::path& cache);

// The "startup-data" plug-in: its set-up runs the migration over the application folders and
// manages the MigrationReport.
std::shared_ptr<host::Plugin> make_startup_data_plugin();

}  // namespace vm::data_migration
