// The start-up migration end to end, over temporary XDG folders.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <future>

#include "commands_registry.hpp"
#include "storage/data_migration/migration.hpp"
#include "storage/data_migration/migration_fsops.hpp"
#include "storage/data_migration/projects_db_recovery.hpp"
#include "../storage/storage_test_support.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/plugin.hpp"

namespace vm::test {
namespace {

using namespace vm::data_migration;

// Lays out the folders of a former identifier, runs the start-up migration over them and checks
// what was moved, rewritten, quarantined, logged and reported. make_old_install fills the old
// data, config and cache folders, start() runs one pass, and status() and db_value() read the
// outcome back. Folders last for the whole test, so a second start() plays the next launch on what
// the first one left. Other tests go through the application instead, where the plug-in setups run
// the migration and a command answers its report. The rename hook outlives a call, so a test that
// sets it must also clear it.
class Migration : public StorageTest {
 protected:
  MigrationReport start() { return migrate_folders(data(), data(), config(), cache()); }

  // Compared as raw text, so key order and spacing are part of what the tests fix.
  std::string status() { return read_file(data() / "migration-state.json"); }

  // p1 has its paths under the old data folder and p2 outside it, to tell a rewritten row from one
  // that must stay. Without app_data_path the table lacks a column the migration selects, which
  // makes it fail after the moves. The function returns void because the ASSERT macros need it.
  void make_db(const fs::path& path, bool with_app_data_path = true) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string old = old_data().string();
    std::string sql =
        "CREATE TABLE projects (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL, "
        "last_opened DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, duration TEXT, tracks_count INTEGER, "
        "video_path TEXT, created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME NOT NULL "
        "DEFAULT CURRENT_TIMESTAMP";
    sql += with_app_data_path ? ", app_data_path TEXT);" : ");";
    // The column name and its value depend on the same flag as the table definition above; the
    // three must agree or the insert fails.
    sql += "INSERT INTO projects (id, name, path, video_path" + std::string(with_app_data_path ? ", app_data_path" : "") +
           ") VALUES ('p1', 'Film', '" + old + "/Film.rezeru', '" + old + "/videos/film.mp4'" +
           (with_app_data_path ? ", '" + old + "'" : "") + ");";
    sql += "INSERT INTO projects (id, name, path) VALUES ('p2', 'Ailleurs', '/mnt/projets/Autre.rezeru');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  std::string db_value(const std::string& column, const std::string& id) {
    sqlite3* db = nullptr;
    sqlite3_open((config() / "projects.db").c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::string sql = "SELECT " + column + " FROM projects WHERE id = '" + id + "'";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::string out = "<none>";
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    // The text belongs to the statement, so it is copied into the result before this call; the
    // statement must be finalized before the connection can close.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }

  // What the former identifier leaves behind on a working machine.
  void make_old_install(bool with_app_data_path = true) {
    // This absolute path is written into the project file, the database and the proxy index, so
    // each of them has something to rewrite.
    std::string old = old_data().string();
    make_db(old_config() / "projects.db", with_app_data_path);
    // Keeps its array and object on one line; the migrated file is expected re-indented, which
    // shows that it was parsed and written again.
    write_file(old_data() / "Film.rezeru", "{\n  \"id\": \"p1\",\n  \"video\": \"" + old +
                                               "/videos/film.mp4\",\n  \"stems\": [\"" + old +
                                               "/stems/p1/voix.wav\"],\n  \"takes\": {\"t1\": \"" + old +
                                               "/recordings/p1/prise 1.wav\"}\n}");
    write_file(old_data() / "videos/film.mp4", "video bytes");
    write_file(old_data() / "stems/p1/voix.wav", "stem bytes");
    write_file(old_data() / "recordings/p1/prise 1.wav", "take bytes");
    write_file(old_data() / "clips/p1/c.mp4", "clip");
    write_file(old_data() / "preferences.json", "{\"theme\":\"dark\"}");
    // Expected to disappear with the old folder, not to arrive in the new one.
    write_file(old_data() / "EBWebView/Default/Cookies", "x");
    write_file(old_data() / ".DS_Store", "x");
    // Lies under the old data folder but is expected in the new cache folder.
    write_file(old_data() / "waveforms/p1.waveform", "wave");
    // Entry aaa has its source under the old data folder and bbb has it elsewhere; after the
    // migration only bbb and its files are expected to remain.
    write_file(old_cache() / "proxy/index.json",
               R"({"version":1,"entries":{"aaa":{"proxy_filename":"aaa/master.m3u8","source_path":")" + old +
                   R"(/videos/film.mp4","source_mtime":1,"source_size":2,"last_used":3,"size_bytes":4,"project_ids":["p1"]},"bbb":{"proxy_filename":"bbb/master.m3u8","source_path":"/mnt/v.mp4","source_mtime":1,"source_size":2,"last_used":3,"size_bytes":4,"project_ids":["p2"]}},"size_limit_bytes":100})");
    write_file(old_cache() / "proxy/aaa/master.m3u8", "#EXTM3U");
    write_file(old_cache() / "proxy/bbb/master.m3u8", "#EXTM3U");
    write_file(old_cache() / ".DS_Store", "x");
  }
};

TEST_F(Migration, FirstStartWithoutOldFoldersMakesTheLayoutOnly) {
  MigrationReport report = start();
  // An empty text means there is nothing to tell the user; failures and entries left out fill it.
  EXPECT_FALSE(report.text);
  for (const char* f : {"projects", "media/stems", "media/clips", "recordings", "settings/corrections", "runtime", "backups"})
    EXPECT_TRUE(fs::is_directory(data() / f)) << f;
  EXPECT_FALSE(present(data() / "media/recordings"));
  // The state file appears only once there is something to move.
  EXPECT_FALSE(present(data() / "migration-state.json"));
  EXPECT_EQ(log_count_starting("[migration] NothingToDo"), 1u);
}

TEST_F(Migration, EndToEndThenNothingToDo) {
  make_old_install();
  MigrationReport report = start();
  // The text is dereferenced only when the assertion fails, which is exactly when it has a value.
  ASSERT_FALSE(report.text) << *report.text;
  EXPECT_EQ(status(), R"({"version":1,"status":"done"})");
  EXPECT_FALSE(present(old_data()));
  EXPECT_FALSE(present(old_config()));
  EXPECT_FALSE(present(old_cache()));
  EXPECT_EQ(log_count_starting("[migration] démarrage fr.trelvo.velmaris -> \"" + data().string() + "\""), 1u);
  EXPECT_EQ(log_count_starting("[migration] terminée"), 1u);
  EXPECT_EQ(log_count_starting("[migration] Migrated"), 1u);

  std::string neu = data().string();
  // Stems and clips move under media and preferences under settings, while recordings and videos
  // keep their relative place.
  EXPECT_EQ(read_file(data() / "media/stems/p1/voix.wav"), "stem bytes");
  EXPECT_EQ(read_file(data() / "recordings/p1/prise 1.wav"), "take bytes");
  EXPECT_EQ(read_file(data() / "media/clips/p1/c.mp4"), "clip");
  EXPECT_EQ(read_file(data() / "videos/film.mp4"), "video bytes");
  EXPECT_EQ(read_file(data() / "settings/preferences.json"), "{\"theme\":\"dark\"}");
  EXPECT_EQ(read_file(cache() / "waveforms/p1.waveform"), "wave");
  EXPECT_FALSE(present(data() / "EBWebView"));
  // The paths inside follow the moves and not just the new root: /stems/p1/voix.wav becomes
  // /media/stems/p1/voix.wav, while /videos/film.mp4 keeps its tail.
  EXPECT_EQ(read_file(data() / "projects/Film.rezeru"),
            "{\n  \"id\": \"p1\",\n  \"video\": \"" + neu + "/videos/film.mp4\",\n  \"stems\": [\n    \"" + neu +
                "/media/stems/p1/voix.wav\"\n  ],\n  \"takes\": {\n    \"t1\": \"" + neu + "/recordings/p1/prise 1.wav\"\n  }\n}");

  // The project file itself moved into projects, so this column gains a folder that video_path
  // does not.
  EXPECT_EQ(db_value("path", "p1"), neu + "/projects/Film.rezeru");
  EXPECT_EQ(db_value("video_path", "p1"), neu + "/videos/film.mp4");
  EXPECT_EQ(db_value("app_data_path", "p1"), neu);
  // A path outside the old folders is left as it was, and a NULL stays NULL.
  EXPECT_EQ(db_value("path", "p2"), "/mnt/projets/Autre.rezeru");
  EXPECT_EQ(db_value("video_path", "p2"), "<none>");

  std::string index = read_file(cache() / "proxy/index.json");
  EXPECT_EQ(index.find("\"aaa\""), std::string::npos) << index;
  EXPECT_NE(index.find("\"bbb\""), std::string::npos) << index;
  // The files of a dropped entry go together with its line in the index.
  EXPECT_FALSE(present(cache() / "proxy/aaa"));
  EXPECT_TRUE(present(cache() / "proxy/bbb/master.m3u8"));

  // The second start finds nothing to do and changes nothing.
  auto before = fs::last_write_time(data() / "projects/Film.rezeru");
  MigrationReport again = start();
  EXPECT_FALSE(again.text);
  // The first start logged Migrated instead, so this single line comes from the second one.
  EXPECT_EQ(log_count_starting("[migration] NothingToDo"), 1u);
  EXPECT_EQ(fs::last_write_time(data() / "projects/Film.rezeru"), before);
  EXPECT_EQ(status(), R"({"version":1,"status":"done"})");
}

// Every rename across the old and new folders fails as between two file systems; only the
// copies' own "part-migration" files may be renamed into place.
int cross_device_rename(const char* from, const char* to) {
  std::string f = from;
  const std::string part = ".part-migration";
  // The name must be longer than the suffix, so a file called just ".part-migration" is refused
  // like the others.
  if (f.size() > part.size() && f.compare(f.size() - part.size(), part.size(), part) == 0) return ::rename(from, to);
  // The error rename gives between two file systems; with it the migration has to copy.
  errno = EXDEV;
  return -1;
}

TEST_F(Migration, AcrossFileSystemsEverythingIsCopiedThenTheOldFoldersGo) {
  make_old_install();
  set_rename_for_tests(cross_device_rename);
  MigrationReport report = start();
  // Cleared before the first ASSERT, which would leave the test at once and let the hook reach the
  // following ones.
  set_rename_for_tests(nullptr);
  ASSERT_FALSE(report.text) << *report.text;
  EXPECT_EQ(read_file(data() / "media/stems/p1/voix.wav"), "stem bytes");
  EXPECT_EQ(read_file(data() / "recordings/p1/prise 1.wav"), "take bytes");
  EXPECT_EQ(db_value("path", "p1"), data().string() + "/projects/Film.rezeru");
  EXPECT_FALSE(present(old_data()));
  EXPECT_FALSE(present(old_config()));
  EXPECT_FALSE(present(old_cache()));
  // A part file found here would be a copy that was never renamed into place.
  for (auto& e : fs::recursive_directory_iterator(root()))
    EXPECT_NE(e.path().extension(), ".part-migration") << e.path();
}

TEST_F(Migration, SpecialFilesStayAndTopLevelLinksMoveAsLinks) {
  // The whole scenario runs twice, first with the real rename and then with copies, and must end
  // the same way.
  for (RenameFn rename : {static_cast<RenameFn>(nullptr), cross_device_rename}) {
    SCOPED_TRACE(rename ? "across file systems" : "same file system");
    write_file(old_data() / "notes.txt", "n");
    // Opening a FIFO to read blocks until a writer comes, so a migration that tried to copy it
    // would hang.
    ASSERT_EQ(::mkfifo((old_data() / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/nonexistent/film.mp4", old_data() / "gone.mp4");
    // A link to itself can never be resolved; it arrives only if the link is handled without
    // following it.
    fs::create_symlink("looping", old_data() / "looping");
    set_rename_for_tests(rename);
    // Runs on its own thread so that a blocked migration shows up as a timeout and not as a test
    // that never ends.
    auto started = std::async(std::launch::async, [this] { return start(); });
    if (started.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
      // Without blocking, this open succeeds only if a reader is waiting and fails at once
      // otherwise, so it cannot hang the test in turn.
      int fd = ::open((old_data() / "pipe").c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open return
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "the migration opened the FIFO";
    }
    MigrationReport report = started.get();
    set_rename_for_tests(nullptr);
    ASSERT_TRUE(report.text);
    // Such an entry is reported by its old path but does not count as a failure.
    EXPECT_EQ(*report.text, "1 entrée(s) ni fichier, ni dossier, ni lien (tube, socket ou périphérique) non déplacée(s) : \"" +
                                (old_data() / "pipe").string() + "\"");
    EXPECT_EQ(read_file(data() / "notes.txt"), "n");
    EXPECT_EQ(fs::read_symlink(data() / "gone.mp4"), "/nonexistent/film.mp4");
    EXPECT_EQ(fs::read_symlink(data() / "looping"), "looping");
    EXPECT_FALSE(present(data() / "pipe"));
    // Nothing is counted as left behind, so the pass completes and the old folder goes.
    EXPECT_EQ(status(), R"({"version":1,"status":"done"})");
    EXPECT_FALSE(present(old_data()));
    // The next start has nothing to tell.
    EXPECT_FALSE(start().text);
    // Removes the "done" state too, so the second round runs a full pass like the first.
    fs::remove_all(data());
    fs::remove_all(config());
  }
}

// A projects database SQLite cannot use, of each kind met in practice, and two that are fine.
enum class DbFixture { Garbage, DamagedPages, Healthy, Empty };

void write_fixture(const fs::path& db, DbFixture kind) {
  fs::create_directories(db.parent_path());
  // Has no SQLite header, so it is refused as soon as it is read.
  if (kind == DbFixture::Garbage) return write_file(db, std::string(8192, 'x'));
  // SQLite takes a file of zero bytes for a new, empty database, so this one must not be set
  // aside.
  if (kind == DbFixture::Empty) return write_file(db, "");
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  std::string sql =
      "CREATE TABLE projects (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL, "
      "last_opened DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, duration TEXT, tracks_count INTEGER, video_path TEXT, "
      "created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP);";
  // 200 names of 300 bytes make about 60 kB, so the table spreads well past the two pages damaged
  // below.
  for (int i = 0; i < 200; ++i)
    sql += "INSERT INTO projects (id, name, path) VALUES ('p" + std::to_string(i) + "', '" + std::string(300, 'n') +
           "', '/p.rezeru');";
  ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);
  if (kind == DbFixture::DamagedPages) {
    // Pages 2 and 3 (the table's b-tree) overwritten; the header still says SQLite.
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    // Pages count from 1 and are 4096 bytes by default, so page 2 starts here and 8192 bytes cover
    // pages 2 and 3. Page 1 stays whole: the file still opens and shows its schema, and the damage
    // appears only when the table is read.
    f.seekp(4096);
    std::string junk(8192, '\xa5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
}

// The expected notice for one path, which must match the migration's wording to the letter.
std::string held_line(const fs::path& aside) {
  return "Nettoyage des fichiers orphelins suspendu : une liste des projets mise de côté reste sous \"" +
         aside.string() + "\"";
}

// Turns the callback into a plain return value. The wait keeps the promise alive until the answer
// has been delivered, whichever thread delivers it.
host::Answer call(host::AppContext& app, const std::string& name, Json args) {
  std::promise<host::Answer> answer;
  host::dispatch(app, name, std::move(args), {}, host::CallOrigin{"main", true}, [&](host::Answer a) { answer.set_value(std::move(a)); });
  return answer.get_future().get();
}

TEST_F(Migration, UnreadableProjectsDatabaseIsSetAsideAndAFreshOneOpens) {
  struct Case {
    const char* name;
    DbFixture kind;
    bool set_aside;
  };
  const Case cases[] = {{"garbage", DbFixture::Garbage, true},
                        {"damaged pages", DbFixture::DamagedPages, true},
                        {"healthy", DbFixture::Healthy, false},
                        {"empty file", DbFixture::Empty, false}};
  // The log is not emptied between cases, so the expected number of lines grows with each database
  // set aside.
  size_t set_aside_so_far = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from bare folders, or the files set aside by the previous one would be
    // counted again.
    fs::remove_all(data());
    fs::remove_all(config());
    write_fixture(config() / "projects.db", c.kind);
    // Read before the start, to check later that the file was moved byte for byte.
    std::string original = read_file(config() / "projects.db");
    // Journal files beside a file that is no database at all go with it.
    bool companions = c.kind == DbFixture::Garbage;
    if (companions) {
      write_file(config() / "projects.db-wal", "old wal");
      write_file(config() / "projects.db-shm", "old shm");
    }
    host::AppContext app(1, 1);
    vm::register_all_commands(app);
    ASSERT_NO_THROW(app.plugins().run_setups(app));

    host::Answer report = call(app, "get_migration_report", nullptr);
    ASSERT_TRUE(report.ok);
    std::vector<fs::path> aside;
    // Iterating over a missing folder would throw.
    if (fs::exists(data() / "backups"))
      for (auto& e : fs::directory_iterator(data() / "backups"))
        if (e.path().filename().string().rfind("projects-illisible-", 0) == 0) aside.push_back(e.path());
    // Sorting puts ".db" before ".db-shm" and ".db-wal", so the first entry is the database
    // itself.
    std::sort(aside.begin(), aside.end());
    if (c.set_aside) {
      ASSERT_EQ(aside.size(), companions ? 3u : 1u);
      fs::path db = aside[0];
      EXPECT_EQ(db.extension(), ".db");
      EXPECT_EQ(read_file(db), original);
      if (companions) {
        EXPECT_EQ(read_file(db.string() + "-shm"), "old shm");
        EXPECT_EQ(read_file(db.string() + "-wal"), "old wal");
      }
      // An old journal must not stay beside the new database, which has the same name.
      EXPECT_FALSE(present(config() / "projects.db-wal"));
      ASSERT_TRUE(report.value.is_string());
      // The report joins two notices: what was done with the list, and that the clean-ups are
      // held.
      EXPECT_EQ(report.value.get<std::string>(),
                "La liste des projets (projects.db) était illisible : elle a été mise de côté sous \"" + db.string() +
                    "\" et une liste vide a été créée. Les fichiers de vos projets n'ont pas été touchés.\n" +
                    held_line(db));
      EXPECT_EQ(log_count_starting("[migration] projects.db illisible, mise de côté : "), ++set_aside_so_far);
    } else {
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(report.value, nullptr);
    }
    // The database the interface gets works, migrated to the current schema.
    Json select = {{"db", "sqlite:projects.db"}, {"query", "SELECT count(*) AS n, max(workspace) AS w FROM projects"}};
    host::Answer rows = call(app, "plugin:sql|select", select);
    ASSERT_TRUE(rows.ok) << rows.value.dump();
    // The healthy database keeps its 200 rows; the other three kinds start from an empty list.
    EXPECT_EQ(rows.value[0]["n"], c.kind == DbFixture::Healthy ? 200 : 0);
    Json insert = {{"db", "sqlite:projects.db"},
                   {"query", "INSERT INTO projects (id, name, path) VALUES ($1, 'Film', '/f.rezeru')"},
                   {"values", {"fresh"}}};
    EXPECT_TRUE(call(app, "plugin:sql|execute", insert).ok);
    // Releases the file before the next start opens it or the next case deletes its folder.
    call(app, "plugin:sql|close", Json::object());
    if (!c.set_aside) continue;
    // The fresh database knows only "fresh": the clean-ups stay held at the next starts, as long
    // as anything set aside is left, and only then.
    Json held = Json(held_line(aside[0]));
    // Each round is another start with one more file gone, taken from the end of the list. With
    // three files the journal "-wal" goes first, then "-shm", then the database, so the notice
    // names the same path until nothing is left.
    for (size_t removed = 0; removed <= aside.size(); ++removed) {
      SCOPED_TRACE(removed);
      if (removed) fs::remove(aside[aside.size() - removed]);
      host::AppContext later(1, 1);
      vm::register_all_commands(later);
      ASSERT_NO_THROW(later.plugins().run_setups(later));
      host::Answer again = call(later, "get_migration_report", nullptr);
      ASSERT_TRUE(again.ok);
      EXPECT_EQ(again.value, removed < aside.size() ? held : Json(nullptr));
      call(later, "plugin:sql|close", Json::object());
    }
  }
}

TEST_F(Migration, OrphanCleanupsHoldOnlyForWhatWasSetAside) {
  fs::path backups = data() / "backups";
  // A missing folder means nothing was set aside, unlike a folder that exists but cannot be
  // listed.
  EXPECT_FALSE(orphan_cleanups_hold(backups));  // no folder at all
  struct Case {
    std::vector<const char*> names;
    const char* first_held;
  };
  // Both the prefix and the ending must match, which rules out the four names of the second case.
  // In the third, "-" sorts before ".", so the name with "-2" is the one announced although the
  // plain one is also there.
  const Case cases[] = {
      {{}, nullptr},
      {{"projects.db", "other.db", "projects-illisible-x.txt", "projects-illisible-x.db.zip"}, nullptr},
      {{"projects-illisible-20250101-120000-2.db", "projects-illisible-20250101-120000.db"},
       "projects-illisible-20250101-120000-2.db"},
      // Only a journal left behind: the database it belongs to may still be recovered from it.
      {{"projects-illisible-20250101-120000.db-wal"}, "projects-illisible-20250101-120000.db-wal"},
  };
  for (const Case& c : cases) {
    fs::remove_all(backups);
    // The quarantine folder is present in each case and must not cause a hold by itself.
    fs::create_directories(backups / "migration-conflits");
    for (const char* name : c.names) write_file(backups / name, "x");
    auto line = orphan_cleanups_hold(backups);
    SCOPED_TRACE(line.value_or("<none>"));
    if (!c.first_held) {
      EXPECT_FALSE(line);
    } else {
      ASSERT_TRUE(line);
      EXPECT_EQ(*line, held_line(backups / c.first_held));
    }
  }
}

// Unknown counts as present: a wrong hold costs a few stale files, a wrong clean-up projects.
TEST_F(Migration, OrphanCleanupsHoldWhenBackupsCannotBeListed) {
  // Root reads the folder whatever its mode, so the failure could not be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fs::path backups = data() / "backups";
  fs::create_directories(backups);
  ::chmod(backups.c_str(), 0);
  auto unlisted = orphan_cleanups_hold(backups);
  ::chmod(backups.c_str(), 0755);
  // Checked only after the mode is restored, so that a failure here does not leave a folder the
  // clean-up cannot enter.
  ASSERT_TRUE(unlisted);
  EXPECT_EQ(*unlisted, "Nettoyage des fichiers orphelins suspendu : le dossier \"" + backups.string() +
                           "\" n'a pas pu être lu (Permission denied (os error 13))");
}

TEST_F(Migration, SetAsideNamesNeverReplaceAnEarlierOne) {
  // One fixed time for all three calls makes their stamps equal and forces the names to collide.
  std::time_t now = 1700000000;
  for (int i = 0; i < 3; ++i) {
    // The take number tells the three files apart once they have been moved.
    write_file(config() / "projects.db", "not a database, take " + std::to_string(i) + std::string(200, '.'));
    ASSERT_TRUE(set_aside_unreadable_database(config() / "projects.db", data() / "backups", now));
  }
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(data() / "backups")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  std::tm local {};
  // The names carry local time, so the expected stamp is converted the same way and holds in any
  // time zone.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string stem = std::string("projects-illisible-") + stamp;
  // The first file gets the plain name and later ones a number from 2 up; the plain name comes
  // last here only because of the sorting.
  EXPECT_EQ(names, (std::vector<std::string>{stem + "-2.db", stem + "-3.db", stem + ".db"}));
  // The earliest file still has its own content, so the later ones did not overwrite it.
  EXPECT_EQ(read_file(data() / "backups" / (stem + ".db")).rfind("not a database, take 0", 0), 0u);
  EXPECT_FALSE(present(config() / "projects.db"));
  // Nothing to judge when the file is missing.
  EXPECT_FALSE(set_aside_unreadable_database(config() / "projects.db", data() / "backups", now));
}

TEST_F(Migration, FullPassCollisionQuarantinesWhatWasRecreated) {
  write_file(old_data() / "preferences.json", "old prefs");
  write_file(data() / "settings/preferences.json", "prefs recreated by the new version");
  // Occupies the quarantine name in advance, so the file sent there must take another one.
  write_file(data() / "backups/migration-conflits/settings/preferences.json", "an earlier quarantine");
  MigrationReport report = start();
  ASSERT_FALSE(report.text) << *report.text;
  // In a full pass the old file wins, because the one in the new folder was only recreated in the
  // meantime.
  EXPECT_EQ(read_file(data() / "settings/preferences.json"), "old prefs");
  EXPECT_EQ(read_file(data() / "backups/migration-conflits/settings/preferences-2.json"),
            "prefs recreated by the new version");
  EXPECT_EQ(log_count_starting("[migration] collision : l'ancien fichier gagne, l'homonyme recréé part en quarantaine : \"" +
                               (data() / "settings/preferences.json").string() + "\" -> \"" +
                               (data() / "backups/migration-conflits/settings/preferences.json").string() + "\""),
            1u);
  EXPECT_FALSE(present(old_data()));
}

TEST_F(Migration, RetryPassKeepsWhatIsInPlace) {
  // "done" with an old folder still present leads to a retry. The version 7 would turn into 1 if
  // the file were written again.
  write_file(data() / "migration-state.json", R"({"version":7,"status":"done"})");
  write_file(data() / "notes.txt", "in place");
  write_file(old_data() / "notes.txt", "left behind");
  write_file(old_cache() / ".DS_Store", "x");
  MigrationReport report = start();
  ASSERT_FALSE(report.text) << *report.text;
  EXPECT_EQ(log_count_starting("[migration] RetriedCleanupOnly"), 1u);
  EXPECT_EQ(log_count_starting("[migration] ancienne racine encore présente malgré `done` : reprise des passes"), 1u);
  // The reverse of a full pass: after "done" the file in place may hold newer work, so it stays
  // and the old one goes to quarantine.
  EXPECT_EQ(read_file(data() / "notes.txt"), "in place");
  EXPECT_EQ(read_file(data() / "backups/migration-conflits/notes.txt"), "left behind");
  EXPECT_EQ(status(), R"({"version":7,"status":"done"})");  // not written on a retry
  EXPECT_FALSE(present(old_data()));
  EXPECT_FALSE(present(old_cache()));
}

TEST_F(Migration, StatusFileStates) {
  // Without a version the file counts as absent: a full pass runs.
  write_file(data() / "migration-state.json", R"({"status":"done"})");
  // Gives the pass something to move; with no old folder the state file would not be rewritten.
  write_file(old_data() / "a.txt", "a");
  EXPECT_FALSE(start().text);
  EXPECT_EQ(status(), R"({"version":1,"status":"done"})");
  EXPECT_EQ(read_file(data() / "a.txt"), "a");

  // "moving" with no old folder left: nothing to do, the file keeps "moving".
  write_file(data() / "migration-state.json", R"({"version":1,"status":"moving"})");
  EXPECT_FALSE(start().text);
  // The state is left alone when there is nothing to move, even though it does not say "done".
  EXPECT_EQ(status(), R"({"version":1,"status":"moving"})");
}

TEST_F(Migration, DatabaseWithoutAppDataPathIsReported) {
  // Builds the database without the column that the path rewriting reads.
  make_old_install(false);
  MigrationReport report = start();
  ASSERT_TRUE(report.text);
  EXPECT_EQ(*report.text, "SELECT projects: no such column: app_data_path");
  EXPECT_EQ(log_count_starting("[migration] échec : SELECT projects: no such column: app_data_path"), 1u);
  // "done" is written only at the end of a complete pass, so a failure on the way leaves "moving".
  EXPECT_EQ(status(), R"({"version":1,"status":"moving"})");
  // The moves are done and stay done; the next start runs a full pass again.
  EXPECT_TRUE(present(config() / "projects.db"));
  // The old folders are removed after the database step, so what was not moved is still there.
  EXPECT_TRUE(present(old_data() / "EBWebView"));
}

TEST_F(Migration, LeftoverStopsTheRemoval) {
  write_file(old_data() / "x.txt", "x");
  fs::create_directories(old_config() / "locked");
  write_file(old_config() / "locked/secret", "s");
  // The same relative path with other content makes a collision inside a folder that exists on
  // both sides.
  write_file(config() / "locked/secret", "different");
  // The collision settles (old wins), so nothing is left and everything goes.
  EXPECT_FALSE(start().text);
  EXPECT_EQ(read_file(config() / "locked/secret"), "s");
  EXPECT_EQ(read_file(data() / "backups/migration-conflits/locked/secret"), "different");

  // An old folder that cannot be read stops the pass; nothing old is removed.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fs::create_directories(old_cache() / "sealed");
  // With the folder present on both sides it cannot be renamed as a whole: its content has to be
  // listed, and that is what the mode 0 refuses.
  fs::create_directories(cache() / "sealed");
  ::chmod((old_cache() / "sealed").c_str(), 0);
  // The first start left "done", which would lead to a retry; "moving" asks for a full pass.
  write_file(data() / "migration-state.json", R"({"version":1,"status":"moving"})");
  MigrationReport report = start();
  ::chmod((old_cache() / "sealed").c_str(), 0755);
  ASSERT_TRUE(report.text);
  // The entry is named relative to the folder being moved, followed by the system's error.
  EXPECT_EQ(*report.text, "déplacement sealed: Permission denied (os error 13)");
  EXPECT_EQ(status(), R"({"version":1,"status":"moving"})");
  EXPECT_TRUE(present(old_cache() / "sealed"));
}

TEST_F(Migration, CleanStartAnswersNull) {
  host::AppContext app(1, 1);
  vm::register_all_commands(app);
  // The setups carry out the migration, so the report must be asked for after them.
  app.plugins().run_setups(app);
  std::promise<host::Answer> answer;
  host::dispatch(app, "get_migration_report", Json(nullptr), {}, "main",
                 [&](host::Answer a) { answer.set_value(std::move(a)); });
  host::Answer a = answer.get_future().get();
  EXPECT_TRUE(a.ok);
  // Having nothing to report is answered as null, not as an empty string.
  EXPECT_EQ(a.value, nullptr);
  EXPECT_TRUE(fs::is_directory(data() / "settings/corrections"));
}

TEST_F(Migration, UndecodableNamesArriveWithReplacementCharacters) {
  // The byte 0xff never occurs in valid UTF-8, so this name cannot be decoded as it stands.
  write_file(old_data() / "take\xff.wav", "bytes");
  EXPECT_FALSE(start().text);
  // The three bytes are U+FFFD in UTF-8, put in place of the bad byte; the content is not
  // affected.
  EXPECT_EQ(read_file(data() / "take\xef\xbf\xbd.wav"), "bytes");
}

TEST_F(Migration, PluginStoresTheReportAndTheCommandAnswersIt) {
  make_old_install(false);
  host::AppContext app(1, 1);
  vm::register_all_commands(app);
  app.plugins().run_setups(app);
  // Asked twice, because reading the report must not use it up.
  for (int i = 0; i < 2; ++i) {
    std::promise<host::Answer> answer;
    host::dispatch(app, "get_migration_report", Json(nullptr), {}, "main",
                   [&](host::Answer a) { answer.set_value(std::move(a)); });
    host::Answer a = answer.get_future().get();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, Json("SELECT projects: no such column: app_data_path"));
  }
  // The plug-in comes right after the host's own (whose last is "log"), so that it runs before
  // any plug-in that opens the projects database.
  auto& plugins = app.plugins().all();
  size_t at = 0;
  while (at < plugins.size() && plugins[at]->name() != "startup-data") ++at;
  ASSERT_LT(at, plugins.size());
  // Without this, at - 1 would wrap around for a plug-in in first place and index far outside the
  // list.
  ASSERT_GT(at, 0u);
  EXPECT_EQ(plugins[at - 1]->name(), "log");
}

}  // namespace
}  // namespace vm::test
