// A projects database that SQLite cannot read would stop the start when the SQL plug-in opens
// it. It is set aside under the backups folder, with its journal files, so that a fresh one is
// made in its place and the user keeps the damaged file for a recovery.
#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace vm::data_migration {

namespace fs = std::filesystem;

// True when `db` exists and SQLite finds it is not a database or is damaged. A database that is
// only busy or cannot be opened for another reason is not judged.
bool database_unreadable(const fs::path& db);

// When `db` is unreadable: moves it and its "-wal", "-shm" and "-journal" files into `backups`
// as "projects-illisible-<local date and time of now>.db" (a free name; the journal files keep
// their suffixes) and answers the line for the report. nullopt when there was nothing to do.
std::optional<std::string> set_aside_unreadable_database(const fs::path& db, const fs::path& backups,
                                                         std::time_t now);

// The projects database made afresh knows none of the projects of the one set aside, so every
// one of them would look like an orphan to the interface's clean-ups. While any set-aside file
// ("projects-illisible-*.db" or one of its journal files) is in `backups`, answers the report's
// line that holds those clean-ups, naming the first such file; also when `backups` exists but
// cannot be listed. nullopt once the user has removed them all (or `backups` does not exist).
std::optional<std::string> orphan_cleanups_hold(const fs::path& backups);

}  // namespace vm::data_migration
