#include "storage/data_migration/migration.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "storage/data_migration/projects_db_recovery.hpp"
#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::data_migration {

namespace fs = std::filesystem;
using storage::StorageError;
using storage::io_error_text;
using storage::exists_follow;
using storage::read_whole_file;
using storage::create_dirs;

namespace {

constexpr const char* kTarget = "velmaris_lib::data_migration";
constexpr const char* kStatusFile = "migration-state.json";

// The folders every start makes sure of, under the new data folder. Takes live in
// recordings/<id> (there is no media/recordings).
constexpr const char* kLayout[] = {"projects", "media/stems", "media/clips", "recordings",
                                   "settings/corrections", "runtime", "backups"};

// The stored status, or nullopt when the file is missing, unreadable or malformed.
std::optional<std::string> read_status(const fs::path& folder) {
  try {
    Json v = parse_json_strict(read_whole_file(folder / kStatusFile));
    if (!v.is_object()) return std::nullopt;
    if (read_uint(v, "version") > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return read_string(v, "status");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool any_old_root(const MigrationRoots& roots) {
  for (const RootPair* pair : {&roots.data, &roots.local_data, &roots.config, &roots.cache})
    if (exists_follow(pair->old_root)) return true;
  return false;
}

// Every path is named: there are rarely more than one or two, and the user has to find them.
std::string not_carried_text(const std::vector<fs::path>& paths) {
  std::string text = std::to_string(paths.size()) +
                     " entrée(s) ni fichier, ni dossier, ni lien (tube, socket ou périphérique) non déplacée(s) : ";
  for (size_t i = 0; i < paths.size(); ++i) text += (i ? ", " : "") + debug_quoted(paths[i].native());
  return text;
}

}  // namespace

const char* outcome_name(MigrationOutcome outcome) {
  switch (outcome) {
    case MigrationOutcome::NothingToDo: return "NothingToDo";
    case MigrationOutcome::Migrated: return "Migrated";
    case MigrationOutcome::RetriedCleanupOnly: return "RetriedCleanupOnly";
  }
  return "";
}

std::optional<MigrationRoots> roots_from_new(const fs::path& data, const fs::path& local_data, const fs::path& config,
                                             const fs::path& cache) {
  MigrationRoots roots;
  std::pair<const fs::path*, RootPair*> pairs[] = {
      {&data, &roots.data}, {&local_data, &roots.local_data}, {&config, &roots.config}, {&cache, &roots.cache}};
  for (auto [resolved, pair] : pairs) {
    fs::path parent = resolved->parent_path();
    // "/" is its own parent: a folder at the root has no parent to hold the old folder.
    if (parent.empty() || parent == *resolved) return std::nullopt;
    pair->old_root = parent / kOldIdentifier;
    pair->new_root = *resolved;
  }
  return roots;
}

void write_status(const fs::path& folder, const std::string& status) {
  try {
    create_dirs(folder);
  } catch (const std::exception& e) {
    throw StorageError(io_error_text(e));
  }
  Json v = Json::object();
  v["version"] = 1;
  v["status"] = status;
  std::string bytes = to_compact(v);
  // Written in place: a torn status file reads as absent, which only makes the next start run a
  // full pass again.
  fs::path path = folder / kStatusFile;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw StorageError(os_error_text(errno));
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw StorageError(os_error_text(e));
    }
    off += static_cast<size_t>(w);
  }
  int sync_err = ::fsync(fd) == 0 ? 0 : errno;
  int close_err = ::close(fd) == 0 ? 0 : errno;
  if (sync_err || close_err) throw StorageError(os_error_text(sync_err ? sync_err : close_err));
}

MigrationOutcome run_startup_migration(const MigrationRoots& roots, std::vector<fs::path>* not_carried) {
  auto keep = [not_carried](std::vector<fs::path> left) {
    if (not_carried) not_carried->insert(not_carried->end(), left.begin(), left.end());
  };
  for (const char* folder : kLayout) {
    std::error_code ec;
    fs::create_directories(roots.data.new_root / folder, ec);
  }
  std::optional<std::string> status = read_status(roots.data.new_root);
  bool old_exists = any_old_root(roots);
  if (status && *status == "done") {
    if (!old_exists) return MigrationOutcome::NothingToDo;
    vm::log_info(kTarget, "[migration] ancienne racine encore présente malgré `done` : reprise des passes");
    keep(move_and_rewrite(roots, true));
    ensure_nothing_left_behind(roots);
    delete_old_roots(roots);
    return MigrationOutcome::RetriedCleanupOnly;
  }
  if (!old_exists) return MigrationOutcome::NothingToDo;
  vm::log_info(kTarget, std::string("[migration] démarrage ") + kOldIdentifier + " -> " +
                            debug_quoted(roots.data.new_root.native()));
  write_status(roots.data.new_root, "moving");
  keep(move_and_rewrite(roots, false));
  ensure_nothing_left_behind(roots);
  write_status(roots.data.new_root, "done");
  delete_old_roots(roots);
  vm::log_info(kTarget, "[migration] terminée");
  return MigrationOutcome::Migrated;
}

MigrationReport migrate_folders(const fs::path& data, const fs::path& local_data, const fs::path& config,
                                const fs::path& cache) {
  MigrationReport report;
  auto roots = roots_from_new(data, local_data, config, cache);
  if (!roots) {
    report.text = "racines sans parent, migration impossible";
    return report;
  }
  try {
    std::vector<fs::path> not_carried;
    MigrationOutcome outcome = run_startup_migration(*roots, &not_carried);
    vm::log_info("velmaris_lib", std::string("[migration] ") + outcome_name(outcome));
    if (!not_carried.empty()) report.text = not_carried_text(not_carried);
  } catch (const std::exception& e) {
    std::string text = dynamic_cast<const StorageError*>(&e) ? std::string(e.what()) : io_error_text(e);
    vm::log_error("velmaris_lib", "[migration] échec : " + text);
    report.text = text;
  }
  return report;
}

MigrationReport start_on_folders(const fs::path& data, const fs::path& local_data, const fs::path& config,
                                 const fs::path& cache) {
  std::vector<std::string> lines;
  fs::path db = config / "projects.db", backups = data / "backups";
  // Checked before the migration, whose rewrite would fail on it, and after, for one carried in.
  if (auto line = set_aside_unreadable_database(db, backups, std::time(nullptr))) lines.push_back(*line);
  MigrationReport migration = migrate_folders(data, local_data, config, cache);
  if (auto line = set_aside_unreadable_database(db, backups, std::time(nullptr))) lines.push_back(*line);
  if (migration.text) lines.push_back(*migration.text);
  // Said at every start, the first one included, until the user removes what was set aside.
  if (auto line = orphan_cleanups_hold(backups)) lines.push_back(*line);
  MigrationReport report;
  for (const std::string& line : lines) report.text = report.text ? *report.text + "\n" + line : line;
  return report;
}

namespace {

class StartupDataPlugin : public host::Plugin {
 public:
  std::string name() const override { return "startup-data"; }
  void register_commands(host::PluginCommands&) override {}
  // Never fails the start: a migration that did not complete leaves the application running on
  // the new folders, with the reason in the report.
  void setup(host::AppContext& app) override {
    auto report = std::make_shared<MigrationReport>();
    try {
      host::AppPaths paths = host::app_paths();
      *report = start_on_folders(paths.data, paths.local_data, paths.config, paths.cache);
    } catch (...) {
      report->text = "résolution des dossiers d'app impossible";
    }
    app.states().manage(report);
  }
};

}  // namespace

std::shared_ptr<host::Plugin> make_startup_data_plugin() { return std::make_shared<StartupDataPlugin>(); }

}  // namespace vm::data_migration
