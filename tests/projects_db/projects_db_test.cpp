// projects.db as the application opens it: the seven migrations on an empty file, on a file of
// the first version holding rows, and on a file that has every column but no ledger.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <string>

#include "commands_registry.hpp"
#include "storage/project/projects_schema.hpp"
#include "velmaris/host/paths.hpp"
#include "velmaris/host/sql.hpp"

using namespace vm::host;
using vm::Json;
namespace fs = std::filesystem;

namespace {

const char* kAllColumns =
    "id,name,path,last_opened,duration,tracks_count,video_path,created_at,updated_at,app_data_path,type,parent_id,"
    "status,is_cloud,owner_id,cloud_version,last_synced_at,sync_role,mirror_account,workspace";

// Each test gets its own temporary root and one SQLite connection, opened by the first run_sql or
// scalar and closed by migrate, so a test can alternate between queries and migrations without
// managing it.
class ProjectsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/vm-projects-db-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    // This has to be the path the application derives from XDG_CONFIG_HOME: the last test lets the
    // application choose the path and then looks for the file here.
    file_ = root_ + "/config/" + kIdentifier + "/projects.db";
    fs::create_directories(fs::path(file_).parent_path());
  }
  void TearDown() override {
    if (db_) sqlite3_close(db_);
    fs::remove_all(root_);
  }
  void run_sql(const std::string& sql) {
    open();
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  // Gives the first column of the first row as text. No row and a NULL both come back as an empty
  // string, as with group_concat over an empty table.
  std::string scalar(const std::string& sql) {
    open();
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
  std::string columns() { return scalar("SELECT group_concat(name, ',') FROM pragma_table_info('projects')"); }
  std::string ledger() { return scalar("SELECT group_concat(version, ',') FROM (SELECT version FROM _velmaris_migrations ORDER BY version)"); }
  void open() {
    if (!db_) {
      ASSERT_EQ(sqlite3_open(file_.c_str(), &db_), SQLITE_OK);
    }
  }
  void close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  // The connection is closed first so that the test holds no handle on the file during the
  // migration; the next scalar or run_sql reopens it and reads what the migration left.
  void migrate() {
    close();
    migrate_database_file(file_, vm::storage::projects_migrations());
  }

  std::string root_, file_;
  sqlite3* db_ = nullptr;
};

TEST_F(ProjectsDb, AnEmptyFileGetsTheWholeSchema) {
  migrate();
  EXPECT_EQ(columns(), kAllColumns);
  EXPECT_EQ(ledger(), "1,2,3,4,5,6,7");
  // The pattern leaves out the indexes SQLite makes itself for unique keys, whose names begin with
  // sqlite_autoindex_.
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_projects_last_opened,idx_projects_name,idx_projects_parent_id");
  // Defaults the interface relies on; a second row with the same id fails.
  run_sql("INSERT INTO projects (id, name, path) VALUES ('p1', 'Un', '/a.rezeru')");
  EXPECT_EQ(scalar("SELECT type || '/' || is_cloud FROM projects"), "br/0");
  // Called directly because run_sql asserts success, and here the duplicate id must be refused.
  EXPECT_NE(sqlite3_exec(db_, "INSERT INTO projects (id, name, path) VALUES ('p1', 'Deux', '/b.rezeru')", nullptr, nullptr, nullptr), SQLITE_OK);
}

TEST_F(ProjectsDb, AFirstVersionFileKeepsItsRowsAndGainsTheLaterColumnsOnce) {
  // Runs only the first migration's SQL by hand, without migrate_database_file, so the seven
  // ledger rows expected below, version 1 included, have to come from migrate.
  run_sql(vm::storage::projects_migrations()[0].sql);
  run_sql("INSERT INTO projects (id, name, path, duration) VALUES ('old', 'Ancien', '/x/old.rezeru', '12.5')");
  migrate();
  EXPECT_EQ(columns(), kAllColumns);
  EXPECT_EQ(scalar("SELECT name || '|' || duration || '|' || type || '|' || is_cloud FROM projects WHERE id = 'old'"), "Ancien|12.5|br|0");
  // SQLite rewrites this stored CREATE TABLE text when a column is added, so identical text after
  // the second run shows that the table was left as it was.
  std::string before = scalar("SELECT sql FROM sqlite_master WHERE name = 'projects'");
  migrate();  // a second run adds nothing
  EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name = 'projects'"), before);
  EXPECT_EQ(ledger(), "1,2,3,4,5,6,7");
  EXPECT_EQ(scalar("SELECT count(*) FROM projects"), "1");
}

TEST_F(ProjectsDb, AFileWithEveryColumnButNoLedgerIsRecordedAsMigrated) {
  migrate();
  run_sql("INSERT INTO projects (id, name, path, workspace, is_cloud, owner_id) VALUES ('w', 'W', '/w', 'mix', 1, 'u1');"
          "DROP TABLE _velmaris_migrations;");
  std::string before = scalar("SELECT sql FROM sqlite_master WHERE name = 'projects'");
  migrate();
  EXPECT_EQ(ledger(), "1,2,3,4,5,6,7");
  EXPECT_EQ(scalar("SELECT count(*) FROM _velmaris_migrations WHERE found_in_place = 1"), "6");  // versions 2..7
  EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name = 'projects'"), before);
  EXPECT_EQ(scalar("SELECT workspace || owner_id FROM projects"), "mixu1");
}

// The application's command table preloads projects.db: the interface's insert and select work
// at once, through the SQL plug-in.
TEST_F(ProjectsDb, TheAppPreloadsProjectsDbForTheInterface) {
  AppContext app;
  vm::register_all_commands(app);
  app.plugins().run_setups(app);
  EXPECT_TRUE(fs::exists(file_));
  auto call = [&](const std::string& cmd, Json args) {
    // dispatch delivers its answer through the callback, so the future makes the call synchronous.
    // The promise is captured by reference, which is why the lambda waits on f.get() before it
    // returns.
    std::promise<Answer> p;
    auto f = p.get_future();
    dispatch(app, "plugin:sql|" + cmd, std::move(args), {}, CallOrigin{"main", true}, [&](Answer a) { p.set_value(a); });
    return f.get();
  };
  Answer w = call("execute", {{"db", "sqlite:projects.db"},
                              {"query", "INSERT INTO projects (id, name, path, app_data_path, last_opened, duration, tracks_count, video_path, status, parent_id, type, created_at, updated_at)\n"
                                        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)"},
                              {"values", {"id-1", "L'été", "/p/a.rezeru", "/p/a.rezeru", "2026-01-01T00:00:00.000Z", "", 2, nullptr,
                                          nullptr, nullptr, "br", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"}}});
  ASSERT_TRUE(w.ok) << w.value.dump();
  EXPECT_EQ(w.value["rowsAffected"], 1);
  Answer r = call("select", {{"db", "sqlite:projects.db"}, {"query", "SELECT * FROM projects WHERE id = $1"}, {"values", {"id-1"}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["name"], "L'été");
  EXPECT_EQ(r.value[0]["tracks_count"], 2);
  // The insert names neither is_cloud nor workspace, so the select shows the column default 0 for
  // one and a JSON null for the other.
  EXPECT_EQ(r.value[0]["is_cloud"], 0);
  EXPECT_TRUE(r.value[0]["workspace"].is_null());
  app.runtime().join();
}

}  // namespace
