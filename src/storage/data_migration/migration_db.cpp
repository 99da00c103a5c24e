/*
 * Reads every project row into memory, then either updates the rows whose stored paths fall under
 * an old prefix or counts them. Both functions open their own connection, share select_rows and
 * its column order, and close the connection explicitly so that a failing close is reported. A
 * missing database counts as zero rows.
 */
#include "storage/data_migration/migration_db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <vector>

#include "storage/project/errors.hpp"
#include "velmaris/base/text.hpp"

namespace vm::data_migration {

using storage::StorageError;

namespace {

// Asked before connecting: the open below does not create files, so a missing database would
// otherwise end as an error instead of 0.
bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// One connection: closed explicitly on the success road (its failure is an answer), dropped
// otherwise.
class Connection {
 public:
  explicit Connection(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite can hand back a handle even when opening fails; it holds the error text and still
      // has to be closed. Without one, the text comes from the code alone.
      std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw StorageError("ouverture " + debug_quoted(path) + ": " + why);
    }
    // Waits up to 5 seconds for another connection's lock before a step fails as busy.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Connection() {
    if (db_) sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }
  std::string error() const { return sqlite3_errmsg(db_); }
  void close() {
    // sqlite3_close refuses while a statement is still open, so each Statement must be gone by
    // then. On failure db_ stays set: the message is read from it and the destructor releases it.
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) throw StorageError(sqlite3_errmsg(db_));
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  // `context` opens the error text, so the message tells which query failed.
  Statement(Connection& c, const char* sql, const std::string& context) {
    if (sqlite3_prepare_v2(c.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) throw StorageError(context + c.error());
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A copied column value (kept as SQLite gave it, so an unchanged value is written back as is).
struct Value {
  sqlite3_value* v = nullptr;
  // A column value is valid only until the next step of its statement; the duplicate outlives both
  // the step and the statement.
  explicit Value(sqlite3_value* src) : v(sqlite3_value_dup(src)) {}
  ~Value() { sqlite3_value_free(v); }
  // Empties the source so the duplicate is freed once; freeing null does nothing.
  Value(Value&& o) noexcept : v(o.v) { o.v = nullptr; }
  Value(const Value&) = delete;
  bool is_text() const { return v && sqlite3_value_type(v) == SQLITE_TEXT; }
  std::string text() const {
    // The text call comes before the byte count, since it may convert the value and change its
    // length. A NULL column gives an empty string.
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
  }
};

struct Row {
  std::vector<Value> values;  // id, path, app_data_path, video_path
};

std::vector<Row> select_rows(Connection& c, const std::string& context) {
  Statement s(c, "SELECT id, path, app_data_path, video_path FROM projects", context);
  std::vector<Row> rows;
  for (;;) {
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw StorageError(context + c.error());
    Row row;
    for (int i = 0; i < 4; ++i) row.values.emplace_back(sqlite3_column_value(s.get(), i));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

int64_t rewrite_projects_db(const std::string& db_path, const PrefixRewrite& prefixes) {
  if (!file_exists(db_path)) return 0;
  Connection c(db_path);
  // All rows are read and the SELECT is finalized before the first UPDATE, so the updates cannot
  // disturb the walk.
  std::vector<Row> rows = select_rows(c, "SELECT projects: ");
  int64_t updated = 0;
  for (const Row& row : rows) {
    std::array<std::optional<std::string>, 3> rewritten;
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
      // Index 0 of the row is the id, so rewritten[0] belongs to values[1] (path) and to parameter
      // ?1. Values that are not text are never rewritten.
      const Value& v = row.values[i + 1];
      if (v.is_text()) rewritten[i] = rewrite_abs_path(v.text(), prefixes);
      changed = changed || rewritten[i].has_value();
    }
    if (!changed) continue;
    // This text only names the row in an error; the WHERE clause gets the id in its original type.
    std::string id = row.values[0].is_text() ? row.values[0].text() : lossy_utf8(row.values[0].text());
    std::string context = "UPDATE " + id + ": ";
    Statement s(c, "UPDATE projects SET path = ?1, app_data_path = ?2, video_path = ?3 WHERE id = ?4", context);
    for (int i = 0; i < 3; ++i) {
      if (rewritten[i]) {
        sqlite3_bind_text(s.get(), i + 1, rewritten[i]->data(), static_cast<int>(rewritten[i]->size()),
                          SQLITE_TRANSIENT);
      } else {
        // An untouched column goes back with its own type, so a NULL video_path stays NULL when
        // only path changes.
        sqlite3_bind_value(s.get(), i + 1, row.values[i + 1].v);
      }
    }
    sqlite3_bind_value(s.get(), 4, row.values[0].v);
    if (sqlite3_step(s.get()) != SQLITE_DONE) throw StorageError(context + c.error());
    ++updated;
  }
  c.close();
  return updated;
}

int64_t count_stale_rows(const std::string& db_path, const std::string& old_prefix) {
  if (!file_exists(db_path)) return 0;
  Connection c(db_path);
  std::vector<Row> rows = select_rows(c, "COUNT stale: ");
  int64_t stale = 0;
  for (const Row& row : rows) {
    for (int i = 1; i < 4; ++i) {
      if (row.values[i].is_text() && points_into(row.values[i].text(), old_prefix)) {
        ++stale;
        // A row counts once: with both path and video_path stale, it adds 1, not 2.
        break;
      }
    }
  }
  c.close();
  return stale;
}

}  // namespace vm::data_migration
