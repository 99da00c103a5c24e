// The pieces of the start-up migration: remap tables, the stored-path rule, file operations,
// the projects database rewrite, the proxy index pruning and the leftover check.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>

#include "storage/project/errors.hpp"
#include "storage/data_migration/migration.hpp"
#include "storage/data_migration/migration_db.hpp"
#include "storage/data_migration/migration_fsops.hpp"
#include "storage/data_migration/migration_proxy_index.hpp"
#include "storage/data_migration/migration_remap.hpp"
#include "../storage/storage_test_support.hpp"

namespace vm::test {
namespace {

using namespace vm::data_migration;
using Kind = EntryTarget::Kind;

// The two roots are plain strings that need not exist on disk. Neither ends in a slash, so a case
// can append "/", a backslash or "-backup" and so choose whether the result lies inside the old
// folder or beside it.
const std::string kOld = "/home/u/.local/share/fr.trelvo.velmaris";
const std::string kNew = "/home/u/.local/share/app.velmaris";
const PrefixRewrite kPrefixes{kOld, kNew};

// The target depends on the entry's name together with whether it is a folder. A name listed for
// folders keeps its own place when it turns out to be a file: a folder "bin" goes to
// "runtime/bin", a file "bin" stays "bin".
TEST(MigrationRemap, DataEntries) {
  struct Case {
    const char* name;
    bool dir;
    EntryTarget target;
  };
  // Several names appear twice, once per kind, because the flag alone changes the answer. The
  // extension test is case-sensitive and applies to files: "Film.rezeru" moves under "projects",
  // while "Film.REZERU" and a folder called "Film.rezeru" keep their names at the top.
  const Case cases[] = {
      {".cookies", true, EntryTarget::skip()},
      {"migration-state.json", false, EntryTarget::skip()},
      {"bin", true, {Kind::Data, "runtime/bin"}},
      {"bin", false, {Kind::Data, "bin"}},
      {"stems", true, {Kind::Data, "media/stems"}},
      {"stems", false, {Kind::Data, "stems"}},
      {"clips", true, {Kind::Data, "media/clips"}},
      {"recordings", true, {Kind::Data, "recordings"}},  // takes keep <data>/recordings
      {"corrections", true, {Kind::Data, "settings/corrections"}},
      {"waveforms", true, {Kind::Cache, "waveforms"}},
      {"proxy-cache", true, {Kind::Cache, "proxy"}},
      {"proxy-cache", false, {Kind::Data, "proxy-cache"}},
      {"Film.rezeru", false, {Kind::Data, "projects/Film.rezeru"}},
      {"Film.rezeru", true, {Kind::Data, "Film.rezeru"}},
      {"Film.REZERU", false, {Kind::Data, "Film.REZERU"}},
      {"preferences.json", false, {Kind::Data, "settings/preferences.json"}},
      {"videos", true, {Kind::Data, "videos"}},
  };
  for (const Case& c : cases) EXPECT_EQ(remap_data_entry(c.name, c.dir), c.target) << c.name << " dir=" << c.dir;
  // The same name-and-kind rule holds for the local root: the folder goes to the cache, and a file
  // of that name stays in the local data.
  EXPECT_EQ(remap_local_entry("thumbnails", true), (EntryTarget{Kind::Cache, "thumbnails"}));
  EXPECT_EQ(remap_local_entry("thumbnails", false), (EntryTarget{Kind::LocalData, "thumbnails"}));
  EXPECT_EQ(remap_local_entry("EBWebView", true), EntryTarget::skip());
  EXPECT_EQ(remap_cache_entry(".DS_Store"), EntryTarget::skip());
  EXPECT_EQ(remap_cache_entry("proxy"), (EntryTarget{Kind::Cache, "proxy"}));
}

// A stored path is cut after the old prefix, its first component goes through the same table as
// the files on disk, and the rest is appended. So "/stems/p1/voice.wav" below the old root becomes
// "/media/stems/p1/voice.wav" below the new one. If the two tables disagreed, projects would point
// at files that had moved elsewhere.
TEST(MigrationRemap, StoredPathRule) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The prefix counts only when the string ends there or a separator follows, so "-backup/x" gives
  // nullopt although it begins with the same characters. A doubled slash collapses to one, and a
  // path written with backslashes gets them in the inserted part too. In "/series/ep1.rezeru" the
  // first component is "series", so the project rule does not apply to the file below it.
  const Case cases[] = {
      {kOld + "/stems/p1/voice.wav", kNew + "/media/stems/p1/voice.wav"},
      {kOld + "/Film.rezeru", kNew + "/projects/Film.rezeru"},
      {kOld + "/videos/a.mp4", kNew + "/videos/a.mp4"},
      {kOld + "//stems/x", kNew + "/media/stems/x"},
      {kOld + "\\recordings\\p1\\t.wav", kNew + "\\recordings\\p1\\t.wav"},
      {kOld + "/recordings/p1/t.wav", kNew + "/recordings/p1/t.wav"},
      {kOld + "\\clips\\p1\\c.mp4", kNew + "\\media\\clips\\p1\\c.mp4"},
      {kOld, kNew},
      {kOld + "/", kNew + "/"},
      {kOld + "-backup/x", std::nullopt},
      {"/home/u/.local/share/FR.trelvo.velmaris/x", std::nullopt},
      {kOld + "/series/ep1.rezeru", kNew + "/series/ep1.rezeru"},
      {"/elsewhere/stems/x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_abs_path(c.in, kPrefixes), c.out) << c.in;
    // The yes-or-no test has to agree with the rewrite on each input; otherwise a check could
    // report a path that the rewrite refuses to change.
    EXPECT_EQ(points_into(c.in, kOld), c.out.has_value()) << c.in;
  }
}

// Object keys stay as they are even when they look like old paths, because other data may refer to
// them by name. Strings are reached at any depth shown here, inside nested objects and arrays, and
// numbers and null are passed over.
TEST(MigrationRemap, JsonWalkRewritesValuesOnly) {
  Json doc = parse_json_strict(R"({")" + kOld + R"(/stems/a": 1, "media": {"list": [")" + kOld +
                               R"(/clips/c.mp4", 3, ")" + kOld + R"(-backup/x"]}, "video": ")" + kOld +
                               R"(/v.mp4", "n": null})");
  // The two are the first list element and "video". The key and the "-backup" sibling begin with
  // the old prefix too, yet add nothing to the count.
  EXPECT_EQ(rewrite_strings(doc, kPrefixes), 2u);
  EXPECT_TRUE(doc.contains(kOld + "/stems/a"));
  EXPECT_EQ(doc["media"]["list"][0], kNew + "/media/clips/c.mp4");
  EXPECT_EQ(doc["media"]["list"][2], kOld + "-backup/x");
  EXPECT_EQ(doc["video"], kNew + "/v.mp4");
}

class MigrationFiles : public StorageTest {};

// A changed document must differ from its old text by the path alone: layout, key order and
// unescaped accents are compared byte for byte. A document that cannot be parsed is logged and
// left, and does not stop the others.
TEST_F(MigrationFiles, ProjectDocumentsRewrittenInPlaceOrLeftAlone) {
  fs::path projects = root() / "new" / "projects";
  // Here the prefixes are real folders under the test root, because the rewrite looks for
  // documents on disk below the new one.
  PrefixRewrite prefixes{(root() / "old").string(), (root() / "new").string()};
  std::string old_video = prefixes.old_prefix + "/videos/é.mp4";
  write_file(projects / "Film.rezeru", "{\n  \"title\": \"Été\",\n  \"video\": \"" + old_video + "\",\n  \"tags\": []\n}");
  write_file(projects / "Same.rezeru", "{\"video\":\"/elsewhere/a.mp4\"}");
  write_file(projects / "Broken.rezeru", "{not json");
  // This holds the same old path as the first document, so its staying unchanged shows that the
  // extension is matched case-sensitively.
  write_file(projects / "Upper.REZERU", "{\"video\":\"" + old_video + "\"}");
  rewrite_project_documents(root() / "new", prefixes);
  EXPECT_EQ(read_file(projects / "Film.rezeru"), "{\n  \"title\": \"Été\",\n  \"video\": \"" + prefixes.new_prefix +
                                                     "/videos/é.mp4\",\n  \"tags\": []\n}");
  EXPECT_EQ(read_file(projects / "Same.rezeru"), "{\"video\":\"/elsewhere/a.mp4\"}");
  EXPECT_EQ(read_file(projects / "Broken.rezeru"), "{not json");
  EXPECT_EQ(read_file(projects / "Upper.REZERU"), "{\"video\":\"" + old_video + "\"}");
  EXPECT_EQ(log_count_starting("[migration] réécriture \"" + (projects / "Broken.rezeru").string() + "\" échouée : JSON invalide"), 1u);
  // The temporary name next to the document must be gone once the rewrite has succeeded.
  EXPECT_FALSE(present(projects / "Film.rezeru.migtmp"));
}

// Merging never overwrites: an entry whose place is free moves, a file identical to the one in
// place is dropped from the source, and anything else stays in the source and is recorded as a
// collision.
TEST_F(MigrationFiles, MoveMergeMergesTreesAndRecordsCollisions) {
  fs::path src = root() / "src", dst = root() / "dst";
  write_file(src / "only-in-source.txt", "a");
  write_file(src / "same.txt", "same");
  write_file(dst / "same.txt", "same");
  // Both texts are four bytes long and differ in the last one, so comparing sizes would wrongly
  // call them identical and lose the source.
  write_file(src / "differs.txt", "abcd");
  write_file(dst / "differs.txt", "abce");
  write_file(src / "clash", "a file");
  fs::create_directories(dst / "clash");
  write_file(src / "sub/deep.txt", "deep");
  // With "sub" already present in the destination, the folder cannot simply be renamed into place;
  // the move has to descend and carry "deep.txt" by itself, then remove the emptied source folder.
  fs::create_directories(dst / "sub");
  std::vector<Collision> collisions;
  move_merge(src, dst, collisions);
  EXPECT_EQ(read_file(dst / "only-in-source.txt"), "a");
  EXPECT_EQ(read_file(dst / "sub/deep.txt"), "deep");
  EXPECT_FALSE(present(src / "same.txt"));
  EXPECT_FALSE(present(src / "sub"));
  EXPECT_EQ(read_file(src / "differs.txt"), "abcd");
  EXPECT_EQ(read_file(dst / "differs.txt"), "abce");
  // The two are "differs.txt", whose contents disagree, and "clash", a file facing a folder.
  ASSERT_EQ(collisions.size(), 2u);
  EXPECT_TRUE(present(src));  // still holds the collided entries
  EXPECT_EQ(log_count_starting("[migration] collision, source laissée en place : "), 2u);

  // A missing source is success and changes nothing; missing parents are created.
  move_merge(root() / "nothing", dst / "x", collisions);
  write_file(root() / "lone.txt", "x");
  move_merge(root() / "lone.txt", root() / "a/b/c/lone.txt", collisions);
  EXPECT_EQ(read_file(root() / "a/b/c/lone.txt"), "x");
  // The count is still the two from the first merge, so neither the missing source nor the move
  // into new folders added one.
  EXPECT_EQ(collisions.size(), 2u);
}

// Two helpers that decide whether data survives: the comparison that allows a duplicate to be
// deleted, and the choice of a free name when something is already there.
TEST_F(MigrationFiles, IdenticalFilesAndUniqueNames) {
  // "a" and "b" have equal length and differ in the last byte, while "a" is a prefix of "c".
  // Together they catch a comparison that looks at sizes alone or stops at the end of the shorter
  // file.
  write_file(root() / "a", "xxxxy");
  write_file(root() / "b", "xxxxz");
  write_file(root() / "e1", "");
  write_file(root() / "e2", "");
  write_file(root() / "c", "xxxxyz");
  EXPECT_FALSE(files_identical(root() / "a", root() / "b"));
  EXPECT_TRUE(files_identical(root() / "e1", root() / "e2"));
  EXPECT_FALSE(files_identical(root() / "a", root() / "c"));

  fs::path q = root() / "q";
  for (const char* n : {"clip.mp4", "clip-2.mp4", "clip-3.mp4", "notes", ".env", "a.tar.gz"}) write_file(q / n, "taken");
  struct Case {
    const char* wished;
    const char* landed;
  };
  // The number goes before the last extension and starts at 2. For "clip.mp4", 2 and 3 are taken,
  // so it lands on "clip-4.mp4". A leading dot does not begin an extension, hence ".env-2", and
  // "a.tar.gz" splits at its last dot into "a.tar-2.gz".
  const Case cases[] = {{"clip.mp4", "clip-4.mp4"}, {"notes", "notes-2"}, {".env", ".env-2"},
                        {"a.tar.gz", "a.tar-2.gz"}, {"free.wav", "free.wav"}};
  for (const Case& c : cases) {
    // The move consumes the incoming file, so each round writes it again, with a text that tells
    // which round produced the landed file.
    write_file(root() / "incoming", std::string("new ") + c.wished);
    move_to_unique(root() / "incoming", q / c.wished);
    EXPECT_EQ(read_file(q / c.landed), std::string("new ") + c.wished) << c.wished;
  }
}

// Reproduces what rename(2) reports between two file systems, -1 with errno set to EXDEV, so the
// copying path can run inside one temporary folder.
int exdev_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}
// Folders, links and ordinary regular files are refused; a regular file passes only under the
// copy's temporary name. That exception is needed because the copy ends by renaming its temporary
// within the destination folder, which works on a real second file system as well.
int exdev_for_dirs_only(const char* from, const char* to) {
  struct stat st {};
  if (::lstat(from, &st) == 0 && !S_ISREG(st.st_mode)) return exdev_rename(from, to);
  std::string f = from;
  // 15 is the length of ".part-migration", and the size test comes first so that the subtraction
  // cannot wrap on a short name.
  if (f.size() > 15 && f.compare(f.size() - 15, 15, ".part-migration") == 0) return ::rename(from, to);
  return exdev_rename(from, to);
}

TEST_F(MigrationFiles, CrossDeviceMoveCopiesVerifiesAndRemovesTheSource) {
  // The hook is shared by the whole process, so it is set just around the move and put back with
  // nullptr before anything else could rename.
  set_rename_for_tests(exdev_for_dirs_only);
  fs::path src = root() / "old", dst = root() / "new/moved";
  write_file(src / "voice.wav", std::string(300000, 'v'));
  write_file(src / "nested/notes", "n");
  ::chmod((src / "voice.wav").c_str(), 0640);
  std::vector<Collision> collisions;
  move_merge(src, dst, collisions);
  set_rename_for_tests(nullptr);
  EXPECT_TRUE(collisions.empty());
  EXPECT_EQ(read_file(dst / "voice.wav"), std::string(300000, 'v'));
  EXPECT_EQ(read_file(dst / "nested/notes"), "n");
  struct stat st {};
  ::stat((dst / "voice.wav").c_str(), &st);
  // The mode was set to 0640 on the source, so a copy that merely took the default permissions
  // would show here. The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(present(src));
  // The temporary takes the destination's name with its extension replaced, so "voice.wav" is
  // copied through "voice.part-migration".
  EXPECT_FALSE(present(dst / "voice.part-migration"));
}

TEST_F(MigrationFiles, FailedCrossDeviceCopyLeavesSourceAndNoTemporary) {
  // A source whose reading fails halfway: this process's memory at offset 0 gives EIO, whoever
  // runs the test (procfs shows it as a regular file, and it cannot be removed).
  set_rename_for_tests(exdev_for_dirs_only);
  std::vector<Collision> collisions;
  // The refused rename sends the move into its copy, whose read then fails. That must surface as
  // an exception and not as a collision, and EXPECT_THROW catches it so that the hook is still
  // reset on the next line.
  EXPECT_THROW(move_merge("/proc/self/mem", root() / "dst/dst.wav", collisions), std::system_error);
  set_rename_for_tests(nullptr);
  EXPECT_FALSE(present(root() / "dst/dst.part-migration"));
  EXPECT_FALSE(present(root() / "dst/dst.wav"));
}

// Every rename fails as between two file systems, except the copies' own "part-migration" files.
int exdev_except_parts(const char* from, const char* to) {
  // This hook looks at the name alone. Unlike exdev_for_dirs_only, it therefore lets a temporary
  // through whatever its kind, a link included.
  std::string f = from;
  const std::string part = ".part-migration";
  if (f.size() > part.size() && f.compare(f.size() - part.size(), part.size(), part) == 0) return ::rename(from, to);
  return exdev_rename(from, to);
}

// Runs `move` on a thread; a move that opened one of `fifos` for reading would wait for a writer
// for ever, so after a generous time the FIFOs get one and the test fails instead of hanging.
void without_blocking_on(const std::vector<fs::path>& fifos, const std::function<void()>& move) {
  // The explicit launch policy matters: a deferred task would run inside get() on this thread, and
  // wait_for would never report a timeout.
  auto done = std::async(std::launch::async, move);
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    for (const fs::path& f : fifos) {
      // Opening a FIFO for writing without blocking fails when nobody is reading it, so this
      // succeeds just for one the move is stuck on. Closing the descriptor then gives that reader
      // an end of file and lets it go on.
      int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    ADD_FAILURE() << "the move opened a FIFO";
  }
  // Waits for the thread and rethrows whatever the move threw. Callers reset the rename hook after
  // this function returns, so the hook cannot change while the move is still running.
  done.get();
}

// Runs one tree through both ways of moving, a single rename and an entry-by-entry copy, since
// they treat a FIFO differently: the rename takes it along inside its folder, the copy leaves and
// reports it. Links must arrive as links in both.
TEST_F(MigrationFiles, OnlyFilesFoldersAndLinksAreCarriedAndLinksMoveAsLinks) {
  struct Case {
    const char* name;
    RenameFn rename;
  };
  // A null hook means the real rename. The names also serve as folder names, which keeps the two
  // runs apart under one root.
  const Case cases[] = {{"same file system", nullptr}, {"across file systems", exdev_except_parts}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path src = root() / c.name / "old", dst = root() / c.name / "new/moved";
    write_file(src / "voice.wav", "take");
    write_file(src / "nested/notes", "n");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((src / "nested/pipe").c_str(), 0600), 0);
    fs::create_symlink("nowhere", src / "dangling");
    // A link to itself cannot be resolved, so code that followed links to learn their kind would
    // get an error here instead of a link.
    fs::create_symlink("looping", src / "looping");
    fs::create_symlink("..", src / "nested/up");  // back into the tree
    fs::create_symlink("/proc/self/mem", src / "unreadable");  // a link's target is never read
    std::vector<Collision> collisions;
    std::vector<fs::path> not_carried;
    set_rename_for_tests(c.rename);
    without_blocking_on({src / "pipe", src / "nested/pipe"}, [&] { move_merge(src, dst, collisions, &not_carried); });
    set_rename_for_tests(nullptr);
    EXPECT_TRUE(collisions.empty());
    EXPECT_EQ(read_file(dst / "voice.wav"), "take");
    EXPECT_EQ(read_file(dst / "nested/notes"), "n");
    // The first element spells out std::pair so that the type of the list can be deduced; the
    // others follow from it.
    for (auto [link, target] : {std::pair{"dangling", "nowhere"}, {"looping", "looping"}, {"nested/up", ".."},
                                {"unreadable", "/proc/self/mem"}}) {
      EXPECT_TRUE(fs::is_symlink(dst / link)) << link;
      EXPECT_FALSE(present(src / link)) << link;
      std::error_code ec;
      // With an error code, a missing link gives an empty path and a readable mismatch instead of
      // an exception that would end the test.
      EXPECT_EQ(fs::read_symlink(dst / link, ec), fs::path(target)) << link;
    }
    if (c.rename) {
      // The copy leaves each FIFO where it was, and the folders that hold one.
      std::sort(not_carried.begin(), not_carried.end());
      // The list was sorted because folders are read in no guaranteed order; "nested/pipe" sorts
      // before "pipe".
      EXPECT_EQ(not_carried, (std::vector<fs::path>{src / "nested/pipe", src / "pipe"}));
      EXPECT_EQ(entry_kind(src / "pipe"), EntryKind::Other);
      EXPECT_EQ(entry_kind(src / "nested/pipe"), EntryKind::Other);
      EXPECT_FALSE(present(dst / "pipe"));
      for (auto& e : fs::recursive_directory_iterator(root() / c.name))
        EXPECT_NE(e.path().extension(), ".part-migration") << e.path();
    } else {
      // One rename carries the whole folder: nothing is opened, nothing left.
      EXPECT_TRUE(not_carried.empty());
      EXPECT_EQ(entry_kind(dst / "pipe"), EntryKind::Other);
    }

    // At the top of a move, a FIFO stays and a link moves whatever it points to.
    ASSERT_EQ(::mkfifo((root() / c.name / "top-pipe").c_str(), 0600), 0);
    fs::create_symlink("nowhere", root() / c.name / "top-link");
    // The copying run has already put the two inner FIFOs in this list, and the next check expects
    // the top one alone.
    not_carried.clear();
    set_rename_for_tests(c.rename);
    without_blocking_on({root() / c.name / "top-pipe"}, [&] {
      move_merge(root() / c.name / "top-pipe", dst / "top-pipe", collisions, &not_carried);
      move_merge(root() / c.name / "top-link", dst / "top-link", collisions, &not_carried);
    });
    set_rename_for_tests(nullptr);
    // This holds in both runs. Even where a plain rename would succeed, an entry given directly to
    // the move has its kind checked first, unlike one that travels inside a renamed folder.
    EXPECT_EQ(not_carried, std::vector<fs::path>{root() / c.name / "top-pipe"});
    EXPECT_FALSE(present(dst / "top-pipe"));
    EXPECT_TRUE(fs::is_symlink(dst / "top-link"));

    // The same link already in place: the old one goes; another target is a collision.
    fs::create_symlink("nowhere", root() / c.name / "again");
    fs::create_symlink("nowhere", dst / "again");
    fs::create_symlink("elsewhere", root() / c.name / "other");
    fs::create_symlink("nowhere", dst / "other");
    // Both folders get a real "nowhere", so "again" now resolves on either side. The outcome must
    // still come from the text of the links and not from the files behind them.
    write_file(root() / c.name / "nowhere", "so that the links resolve");
    write_file(dst / "nowhere", "so that the links resolve");
    move_merge(root() / c.name / "again", dst / "again", collisions);
    move_merge(root() / c.name / "other", dst / "other", collisions);
    EXPECT_FALSE(present(root() / c.name / "again"));
    ASSERT_EQ(collisions.size(), 1u);
    EXPECT_EQ(collisions[0].source, root() / c.name / "other");
    collisions.clear();
  }
}

// A projects table with the columns the rewrite reads (and more, as the real one has).
void make_db(const fs::path& path, const std::vector<std::array<std::optional<std::string>, 4>>& rows,
             bool with_app_data_path = true) {
  // Each row is {id, path, app_data_path, video_path}, the order of ?1 to ?4, which is not the
  // column order of the table.
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  // A failed ASSERT leaves this helper but not the test that called it, so the caller then goes on
  // to its own checks.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string create = "CREATE TABLE projects (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL DEFAULT '', path TEXT NOT NULL, video_path TEXT";
  create += with_app_data_path ? ", app_data_path TEXT)" : ")";
  ASSERT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  for (auto& r : rows) {
    sqlite3_stmt* s = nullptr;
    // Without the column the statement skips ?3 yet keeps ?4 for the video, so the binding loop
    // can use index + 1 in both cases.
    const char* sql = with_app_data_path
                          ? "INSERT INTO projects (id, path, app_data_path, video_path) VALUES (?1, ?2, ?3, ?4)"
                          : "INSERT INTO projects (id, path, video_path) VALUES (?1, ?2, ?4)";
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK);
    for (int i = 0; i < 4; ++i) {
      if (!with_app_data_path && i == 2) continue;
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and -1 lets it read up to the
      // terminating zero.
      if (r[i]) sqlite3_bind_text(s, i + 1, r[i]->c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_null(s, i + 1);
    }
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    // The statement has to be finalized before the close, because sqlite3_close refuses to close a
    // connection that still has one.
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
}

// Gives rows in the order make_db takes them, sorted by id so that a test can address them by
// index. A NULL column comes back as nullopt, which keeps it distinct from an empty text.
std::vector<std::array<std::optional<std::string>, 4>> read_db(const fs::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, path, app_data_path, video_path FROM projects ORDER BY id", -1, &s, nullptr);
  std::vector<std::array<std::optional<std::string>, 4>> out;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::array<std::optional<std::string>, 4> row;
    for (int i = 0; i < 4; ++i)
      if (sqlite3_column_type(s, i) != SQLITE_NULL) row[i] = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    out.push_back(row);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// The rewrite and the later count must judge a path alike. If the count were looser, a finished
// migration would keep reporting rows that the rewrite will never touch.
TEST_F(MigrationFiles, ProjectsDatabaseRewriteAndStaleCountShareOneRule) {
  // The underscore is deliberate: in an SQL LIKE pattern it matches any character, so a query
  // built carelessly from this prefix would also match "userYx".
  const std::string old_prefix = "/home/user_x/.local/share/fr.trelvo.velmaris";
  PrefixRewrite prefixes{old_prefix, "/home/user_x/.local/share/app.velmaris"};
  fs::path db = root() / "projects.db";
  make_db(db, {
                  {"a", old_prefix + "/Film.rezeru", std::nullopt, std::nullopt},
                  {"b", "/elsewhere/B.rezeru", "/elsewhere/data", "/elsewhere/v.mp4"},
                  {"c", old_prefix + "-backup/C.rezeru", "/HOME/USER_X/.local/share/fr.trelvo.velmaris/c", old_prefix + "/stems/c/v.wav"},
              });
  // Rows are counted, not columns: "a" changes its path and "c" only its video_path, while "b"
  // lies elsewhere. In "c" the path is a sibling folder and the app_data_path differs in case, so
  // both stay.
  EXPECT_EQ(rewrite_projects_db(db.string(), prefixes), 2);
  auto rows = read_db(db);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], prefixes.new_prefix + "/projects/Film.rezeru");
  EXPECT_EQ(rows[0][2], std::nullopt);
  EXPECT_EQ(rows[0][3], std::nullopt);
  EXPECT_EQ(rows[1][1], "/elsewhere/B.rezeru");
  EXPECT_EQ(rows[2][1], old_prefix + "-backup/C.rezeru");  // a sibling folder is not the old folder
  EXPECT_EQ(rows[2][3], prefixes.new_prefix + "/media/stems/c/v.wav");
  // The sibling and the case variant are left alone by the rewrite, so they are not stale either.
  EXPECT_EQ(count_stale_rows(db.string(), old_prefix), 0);
  // A row the rewrite would still change is counted (an "_" in the prefix matches only itself).
  make_db(root() / "stale.db", {{"s", old_prefix + "/x.rezeru", std::nullopt, std::nullopt},
                                {"t", "/home/userYx/.local/share/fr.trelvo.velmaris/x", std::nullopt, std::nullopt}});
  EXPECT_EQ(count_stale_rows((root() / "stale.db").string(), old_prefix), 1);
  // A database that does not exist is nothing to do: both functions return 0 and do not throw.
  EXPECT_EQ(rewrite_projects_db((root() / "missing.db").string(), prefixes), 0);
  EXPECT_EQ(count_stale_rows((root() / "missing.db").string(), old_prefix), 0);
}

// A table lacking a column is an error and not a reason to skip it. The message begins with the
// step that failed, followed by SQLite's own text, so the two functions can be told apart in a
// log.
TEST_F(MigrationFiles, DatabaseWithoutAppDataPathColumn) {
  fs::path db = root() / "projects.db";
  make_db(db, {{"a", kOld + "/Film.rezeru", std::nullopt, std::nullopt}}, false);
  try {
    rewrite_projects_db(db.string(), kPrefixes);
    FAIL();
  } catch (const storage::StorageError& e) {
    EXPECT_EQ(std::string(e.what()), "SELECT projects: no such column: app_data_path");
  }
  try {
    count_stale_rows(db.string(), kOld);
    FAIL();
  } catch (const storage::StorageError& e) {
    EXPECT_EQ(std::string(e.what()), "COUNT stale: no such column: app_data_path");
  }
  // SQLite does not read the file when opening it, so junk is noticed at the first statement; that
  // failure has to arrive as the same exception type.
  write_file(root() / "junk.db", "this is not a database file at all, really not, no............");
  EXPECT_THROW(rewrite_projects_db((root() / "junk.db").string(), kPrefixes), storage::StorageError);
}

// The source goes through dump() so that backslashes are escaped and the text stays valid JSON.
// Extra fields are pasted in as they are and must bring their own leading comma.
std::string cache_entry(const std::string& source, const std::string& extra = "") {
  return R"({"proxy_filename":"k/master.m3u8","source_path":)" + Json(source).dump() +
         R"(,"source_mtime":1,"source_size":2,"last_used":3,"size_bytes":4,"project_ids":["p"])" + extra + "}";
}

TEST_F(MigrationFiles, ProxyIndexPruning) {
  fs::path proxy = root() / "proxy";
  // A cache folder that is missing counts as nothing to prune, and the call must not create it.
  EXPECT_EQ(prune_stale_entries(proxy, kOld), 0u);
  EXPECT_FALSE(present(proxy));

  // None of the three is pruned. "k3" names the old folder itself: pruning asks for something
  // below it, whereas points_into accepts the folder too. The uneven spacing is there to show
  // whether the file was written again.
  std::string untouched = "{\n  \"version\": 1,\n  \"entries\": {\"k1\": " + cache_entry("/videos/a.mp4") +
                          ", \"k2\": " + cache_entry(kOld + "-backup/b.mp4") + ", \"k3\": " + cache_entry(kOld) +
                          "},\n  \"size_limit_bytes\": 5\n}";
  write_file(proxy / "index.json", untouched);
  EXPECT_EQ(prune_stale_entries(proxy, kOld), 0u);
  EXPECT_EQ(read_file(proxy / "index.json"), untouched);

  write_file(proxy / "index.json",
             "{\"version\":1,\"entries\":{\"keep\":" + cache_entry("/videos/a.mp4", ",\"proxy_duration_sec\":1.5,\"mp4_filename\":\"keep/proxy.mp4\",\"future\":7") +
                 ",\"stale\":" + cache_entry(kOld + "/videos/b.mp4") + ",\"bad-key\":" +
                 cache_entry(kOld + "\\videos\\c.mp4") + ",\"gone\":" + cache_entry(kOld + "/d.mp4") +
                 "},\"size_limit_bytes\":21474836480,\"extra\":true}");
  write_file(proxy / "stale/master.m3u8", "#EXTM3U");
  write_file(proxy / "bad-key/master.m3u8", "#EXTM3U");
  // The three are "stale", "bad-key" and "gone". An entry leaves the index whether or not its
  // folder exists, which is why "gone" counts, and even when its folder is kept, as for "bad-key".
  EXPECT_EQ(prune_stale_entries(proxy, kOld), 3u);
  EXPECT_FALSE(present(proxy / "stale"));
  EXPECT_TRUE(present(proxy / "bad-key/master.m3u8"));
  EXPECT_EQ(log_count_starting("[migration] clé de cache suspecte, nettoyage disque ignoré : bad-key"), 1u);
  // Once something is pruned the index is written anew in compact form from the known fields:
  // "future" and "extra" disappear, while the optional duration and mp4 name survive. The limit of
  // 21474836480 does not fit in 32 bits, so it would come back changed if it passed through a
  // narrower integer.
  EXPECT_EQ(read_file(proxy / "index.json"),
            R"({"version":1,"entries":{"keep":{"proxy_filename":"k/master.m3u8","source_path":"/videos/a.mp4","source_mtime":1,"source_size":2,"last_used":3,"size_bytes":4,"project_ids":["p"],"proxy_duration_sec":1.5,"mp4_filename":"keep/proxy.mp4"}},"size_limit_bytes":21474836480})");
  EXPECT_FALSE(present(proxy / "index.json.migtmp"));

  // The size limit is missing, so the index is refused even though it has no entries to prune, and
  // the file must be left exactly as it was.
  std::string lacking = "{\"version\":1,\"entries\":{}}";
  write_file(proxy / "index.json", lacking);
  try {
    prune_stale_entries(proxy, kOld);
    FAIL();
  } catch (const storage::StorageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("index.json invalide: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(read_file(proxy / "index.json"), lacking);
}

TEST_F(MigrationFiles, LeftoverCheckAndRemoval) {
  fs::path d = root() / "share" / "fr.trelvo.velmaris";
  fs::path c = root() / "cache" / "fr.trelvo.velmaris";
  // The old roots are derived from the new ones. Data and local data share one folder here, so the
  // same old folder stands for both, and its leftovers must not be counted twice.
  auto roots = roots_from_new(root() / "share/app.velmaris", root() / "share/app.velmaris",
                              root() / "config/app.velmaris", root() / "cache/app.velmaris");
  ASSERT_TRUE(roots);
  // These two names are skipped by the remap rules, so they stay behind on purpose and must not
  // block the removal.
  write_file(c / "EBWebView/blob", "x");
  write_file(c / ".DS_Store", "x");
  fs::create_directories(d / "empty/sub");
  // A FIFO holds nothing to lose: the moves leave it and report it, the check passes over it.
  ASSERT_EQ(::mkfifo((d / "empty/pipe").c_str(), 0600), 0);
  ensure_nothing_left_behind(*roots);

  // Two files in one folder give a count of 2, so files are counted and not top-level entries.
  // Which one is met first is not fixed, so the expected message stops after "left/".
  write_file(d / "left/one", "1");
  write_file(d / "left/two", "2");
  try {
    ensure_nothing_left_behind(*roots);
    FAIL();
  } catch (const storage::StorageError& e) {
    std::string text = e.what();
    EXPECT_EQ(text.rfind("2 entrée(s) subsistent dans l'ancien dossier, suppression annulée (première : \"" + (d / "left").string() + "/", 0), 0u) << text;
  }
  EXPECT_EQ(log_count_starting("[migration] reste dans l'ancien dossier : "), 2u);
  // The removal makes no check of its own: the two files just reported go with the rest. A caller
  // must therefore let ensure_nothing_left_behind succeed first.
  delete_old_roots(*roots);
  EXPECT_FALSE(present(d));
  EXPECT_FALSE(present(c));

  EXPECT_FALSE(roots_from_new("/", "/x", "/y", "/z").has_value());
  // A root of "/" has no parent in which an old folder could be looked for. The migration reports
  // this in its result instead of throwing, and stops before creating any new folder.
  EXPECT_EQ(migrate_folders("/", "/", root() / "c", root() / "k").text, "racines sans parent, migration impossible");
  EXPECT_FALSE(present(root() / "c"));
}

}  // namespace
}  // namespace vm::test
