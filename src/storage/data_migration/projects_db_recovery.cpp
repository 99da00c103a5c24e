/*
 * Detects a projects database that SQLite cannot read, moves it with its journal files into the
 * backups folder, and tells whether such a set is still there. Detection looks at the first bytes
 * before letting SQLite open the file, and reports damage only on clear evidence, so a locked
 * database stays in place. The set-aside names built here are the same ones the orphan clean-up
 * check later recognises, which ties the two halves together through the shared prefix and
 * suffixes. Results come back as sentences for the user, an empty optional meaning there is
 * nothing to report.
 */
#include "storage/data_migration/projects_db_recovery.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "storage/data_migration/migration_fsops.hpp"
#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace vm::data_migration {

namespace {

constexpr const char* kTarget = "velmaris_lib::data_migration";
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

// Extended codes carry the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xff is 11,
// SQLITE_CORRUPT. Busy, permission and I/O errors are not damage and answer false.
bool damaged(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.native() + suffix); }

// Checks the journal names too, so that a whole set can move under one stem without meeting files
// of an earlier one.
bool name_taken(const fs::path& p) {
  if (entry_kind(p) != EntryKind::Absent) return true;
  for (const char* suffix : kCompanions)
    if (entry_kind(with_suffix(p, suffix)) != EntryKind::Absent) return true;
  return false;
}

// Used both to build names and to recognise them: after a change, sets already in the backups
// folder would no longer hold the clean-ups.
constexpr const char* kAsidePrefix = "projects-illisible-";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A journal file alone also counts, as when a move stopped before reaching the database.
bool set_aside_name(const std::string& name) {
  if (name.rfind(kAsidePrefix, 0) != 0) return false;
  if (ends_with(name, ".db")) return true;
  for (const char* suffix : kCompanions)
    if (ends_with(name, std::string(".db") + suffix)) return true;
  return false;
}

fs::path free_name(const fs::path& backups, std::time_t now) {
  std::tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string stem = kAsidePrefix + std::string(stamp);
  fs::path candidate = backups / (stem + ".db");
  // Two sets within the same second share a stamp; the later one gets "-2", then "-3" and so on.
  for (int n = 2; name_taken(candidate); ++n) candidate = backups / (stem + "-" + std::to_string(n) + ".db");
  return candidate;
}

// What the first bytes say: SQLite makes an empty file a database, and for a file that is not
// one it would delete the journal files beside it as it closes; those are kept for the user.
enum class Header { Empty, Sqlite, Other };

Header header_of(const fs::path& db) {
  // O_NONBLOCK keeps the open from waiting if the path has become a FIFO.
  int fd = ::open(db.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Header::Sqlite;  // not judged here: SQLite tells
  char buf[16];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return Header::Sqlite;
  if (n == 0) return Header::Empty;
  // The explicit length 16 keeps the NUL that ends the signature; a shorter non-empty file cannot
  // match and is Other.
  return std::string(buf, static_cast<size_t>(n)) == std::string("SQLite format 3\0", 16) ? Header::Sqlite
                                                                                            : Header::Other;
}

}  // namespace

bool database_unreadable(const fs::path& db) {
  if (!storage::is_regular_follow(db)) return false;
  switch (header_of(db)) {
    case Header::Empty: return false;
    case Header::Other: return true;
    case Header::Sqlite: break;
  }
  sqlite3* conn = nullptr;
  // Without SQLITE_OPEN_CREATE, a file that vanished in the meantime is not recreated empty.
  int rc = sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
  bool unreadable = false;
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(conn, 1);
    // Waits up to two seconds for another connection's lock. If it is still held, the busy code is
    // not damage and the database is left alone.
    sqlite3_busy_timeout(conn, 2000);
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(conn, "PRAGMA quick_check", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        const unsigned char* verdict = sqlite3_column_text(stmt, 0);
        // quick_check answers a single row "ok" when it finds no fault, so the first row is
        // enough.
        unreadable = !verdict || std::string(reinterpret_cast<const char*>(verdict)) != "ok";
      } else {
        unreadable = damaged(rc);
      }
    } else {
      unreadable = damaged(rc);
    }
    sqlite3_finalize(stmt);
  } else {
    unreadable = damaged(rc);
  }
  // Also reached when the open failed, since SQLite usually hands back a connection that must
  // still be released.
  sqlite3_close_v2(conn);
  return unreadable;
}

std::optional<std::string> set_aside_unreadable_database(const fs::path& db, const fs::path& backups,
                                                         std::time_t now) {
  if (!database_unreadable(db)) return std::nullopt;
  const std::string intro = "La liste des projets (projects.db) était illisible";
  try {
    storage::create_dirs(backups);
    fs::path aside = free_name(backups, now);
    std::vector<Collision> none;
    // The journal files first: a fresh database must never meet the old one's journal.
    for (const char* suffix : kCompanions) move_merge(with_suffix(db, suffix), with_suffix(aside, suffix), none);
    // The database goes last: if moving a journal file throws, it keeps its own name and the catch
    // below reports the failure.
    move_merge(db, aside, none);
    vm::log_error(kTarget, "[migration] projects.db illisible, mise de côté : " + debug_quoted(aside.native()));
    return intro + " : elle a été mise de côté sous " + debug_quoted(aside.native()) +
           " et une liste vide a été créée. Les fichiers de vos projets n'ont pas été touchés.";
  } catch (const std::exception& e) {
    std::string reason = storage::io_error_text(e);
    vm::log_error(kTarget, "[migration] projects.db illisible, mise de côté impossible : " + reason);
    return intro + " et n'a pas pu être mise de côté : " + reason;
  }
}

std::optional<std::string> orphan_cleanups_hold(const fs::path& backups) {
  const std::string intro = "Nettoyage des fichiers orphelins suspendu";
  std::error_code ec;
  std::vector<fs::path> aside;
  fs::directory_iterator it(backups, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (set_aside_name(it->path().filename().string())) aside.push_back(it->path());
  std::optional<std::string> line;
  // Covers an error at the opening or during the walk. A backups folder that does not exist holds
  // nothing, so it causes no hold.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    // Unknown is treated as present: a wrong hold costs a few stale files, a wrong clean-up projects.
    line = intro + " : le dossier " + debug_quoted(backups.native()) + " n'a pas pu être lu (" +
           os_error_text(ec.value()) + ")";
  } else if (!aside.empty()) {
    // Directory order is unspecified; taking the smallest path keeps the message stable and,
    // within one set, names the .db before its journal files.
    line = intro + " : une liste des projets mise de côté reste sous " +
           debug_quoted(std::min_element(aside.begin(), aside.end())->native());
  }
  if (line) vm::log_info(kTarget, "[migration] " + *line);
  return line;
}

}  // namespace vm::data_migration
