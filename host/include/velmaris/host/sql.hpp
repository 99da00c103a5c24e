// The SQL plug-in: SQLite databases of the application configuration folder, reached by the
// pages as "sqlite:<file name>", with versioned migrations applied when a database is opened.
//
// Commands (asynchronous; `db` is the database address, e.g. "sqlite:projects.db"):
//   load    {db}                     -> db     opens (and migrates) the database; a second load
//                                              of an open database reuses the connection
//   execute {db, query, values?}     -> {rowsAffected, lastInsertId}
//   select  {db, query, values?}     -> [ {column: value, ...}, ... ]  keys in column order
//   close   {db?}                    -> bool   one database, or every one when `db` is absent
// Parameters are written $1..$n (or ?) in the query and bound from `values` in order, never put
// into the text: null, booleans (1/0), integers, reals and strings bind as themselves, arrays
// and objects as their JSON text. Column values come back as null, numbers, strings, or byte
// arrays for blobs.
//
// Errors: "database <db> not loaded", "invalid database address: <db>",
// "error returned from database: (code: <extended code>) <SQLite message>",
// "migration <version> (<description>) failed: <reason>"; and in French for the user: a
// statement past its time limit ("Requête interrompue : ..."), an answer past its bounds
// ("Résultat trop volumineux : ..."), and ATTACH, DETACH or VACUUM INTO, which would reach
// other files than the database ("Instruction refusée : ...").
//
// Statements of one database run one at a time on a thread of that connection, so calls
// waiting for their turn hold none of the runtime's workers.
//
// Migrations: each registered version newer than the ledger (table "_velmaris_migrations") is
// applied once, in ascending order, in a transaction of its own, and recorded. A database made
// before the ledger existed may already hold what some migrations create: a statement
// "ALTER TABLE <t> ADD COLUMN <c> ..." whose column already exists (PRAGMA table_info) is
// skipped, so such a database is brought up to date with its rows kept and every version
// recorded. Other statements should be idempotent ("CREATE TABLE IF NOT EXISTS", ...).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmaris/host/plugin.hpp"

namespace vm::host {

struct Migration {
  int64_t version;
  std::string description;
  std::string sql;  // one or more statements
};

// Bounds of one page call, far above what the interface asks.
struct SqlLimits {
  std::chrono::milliseconds statement_time{20000};  // an execute or select is interrupted past it
  size_t max_rows = 500'000;                        // rows of one select answer
  size_t max_bytes = size_t{256} << 20;             // data of one select answer (JSON text, roughly)
};

// The plug-in with the migrations of each database address and the databases opened by its
// set-up ("preload").
struct SqlOptions {
  struct Database {
    std::string address;  // "sqlite:projects.db"
    std::vector<Migration> migrations;
  };
  std::vector<Database> databases;
  std::vector<std::string> preload;
  SqlLimits limits;
};
std::shared_ptr<Plugin> make_sql_plugin(SqlOptions options);

// Adds the SQL plug-in; the start-up calls it last, after the application's own start-up data
// plug-in.
void register_sql_plugin(AppContext& app, SqlOptions options);

// The file of a database address: "sqlite:<name>" -> <config folder>/<name>. The name must stay
// inside the folder (no absolute path, no "..", not empty); std::invalid_argument otherwise.
std::string sql_database_file(const std::string& address);

// Opens `file` and applies the missing migrations (what `load` does). Exposed for tests and
// tools; throws std::runtime_error with the texts above.
void migrate_database_file(const std::string& file, const std::vector<Migration>& migrations);

}  // namespace vm::host
