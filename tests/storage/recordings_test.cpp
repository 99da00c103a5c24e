// Recordings folders: the two commands through the command table.
#include <chrono>

#include "storage/data_migration/cleanup_hold.hpp"
#include "storage/data_migration/migration.hpp"
#include "storage/project/project_id.hpp"
#include "storage_test_support.hpp"

namespace vm::test {
namespace {

class Commands : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    commands_ = std::make_unique<AppCommands>();
  }
  void TearDown() override {
    commands_.reset();
    StorageTest::TearDown();
  }
  host::Answer call(const std::string& name, Json args) { return commands_->call(name, std::move(args)); }
  std::unique_ptr<AppCommands> commands_;
};

class Recordings : public Commands {};

TEST_F(Recordings, OrphanCleanUpKeepsListedFoldersFilesAndLinks) {
  fs::path root = data() / "recordings";
  for (const char* p : {"p1", "p2", "p3"}) write_file(root / p / "take.wav", "t");
  write_file(root / "notes.txt", "n");
  fs::create_directories(this->root() / "elsewhere");
  write_file(this->root() / "elsewhere/keep.wav", "k");
  fs::create_symlink(this->root() / "elsewhere", root / "l");

  host::Answer a = call("cleanup_recordings_orphans", Json{{"keepProjectIds", {"p1", "p1"}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, 2);
  EXPECT_TRUE(present(root / "p1/take.wav"));
  EXPECT_FALSE(present(root / "p2"));
  EXPECT_FALSE(present(root / "p3"));
  EXPECT_TRUE(present(root / "notes.txt"));
  EXPECT_TRUE(present(root / "l"));
  EXPECT_TRUE(present(this->root() / "elsewhere/keep.wav"));
}

// A kept project's folder is left whole, take parts of any age included: a part may hold a whole
// take the app stopped before putting in place, which the project offers back when it opens.
TEST_F(Recordings, OrphanCleanUpLeavesKeptProjectsFoldersWhole) {
  fs::path p1 = data() / "recordings/p1";
  for (const char* name : {"old.wav.part", "old.take.json", "fresh.wav.part", "old.wav", "old.part"}) write_file(p1 / name, "t");
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const char* name : {"old.wav.part", "old.take.json", "old.wav", "old.part"}) fs::last_write_time(p1 / name, two_days_ago);
  fs::create_directories(p1 / "dir.wav.part");
  fs::last_write_time(p1 / "dir.wav.part", two_days_ago);

  host::Answer a = call("cleanup_recordings_orphans", Json{{"keepProjectIds", {"p1"}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, 0);  // the count is of project folders removed
  for (const char* name : {"old.wav.part", "old.take.json", "fresh.wav.part", "old.wav", "old.part", "dir.wav.part"})
    EXPECT_TRUE(present(p1 / name)) << name;
}

// While the start-up report holds the orphan clean-ups (a projects list set aside may know
// projects the current one does not), neither clean-up deletes a folder, whatever it is given.
TEST_F(Recordings, OrphanCleanUpsRefuseWhileTheStartupReportHoldsThem) {
  const fs::path recordings = data() / "recordings", stems = data() / "media/stems";
  for (const char* p : {"p1", "p2"}) {
    write_file(recordings / p / "take.wav", "t");
    write_file(stems / p / "s.wav", "s");
  }
  auto report = std::make_shared<data_migration::MigrationReport>();
  report->text = "Nettoyage des fichiers orphelins suspendu : une liste des projets mise de côté reste sous \"/b\"";
  ASSERT_TRUE(commands_->app().states().manage(report));
  EXPECT_EQ(call("get_migration_report", Json::object()).value, *report->text);
  for (const char* command : {"cleanup_recordings_orphans", "cleanup_stem_orphans"}) {
    const host::Answer a = call(command, Json{{"keepProjectIds", {"p1"}}});
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.value, data_migration::kOrphanCleanupsHeld) << command;
  }
  EXPECT_TRUE(present(recordings / "p2/take.wav"));
  EXPECT_TRUE(present(stems / "p2/s.wav"));

  report->text.reset();  // a start without a report
  for (const char* command : {"cleanup_recordings_orphans", "cleanup_stem_orphans"})
    EXPECT_EQ(call(command, Json{{"keepProjectIds", {"p1"}}}).value, 1) << command;
  EXPECT_FALSE(present(recordings / "p2"));
  EXPECT_FALSE(present(stems / "p2"));
  EXPECT_TRUE(present(stems / "p1/s.wav"));
}

TEST_F(Recordings, EmptyKeepListNeverDeletes) {
  ::testing::internal::CaptureStderr();
  host::Answer none = call("cleanup_recordings_orphans", Json{{"keepProjectIds", Json::array()}});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(none.value, 0);
  EXPECT_EQ(err, "");  // no recordings folder: no warning either

  write_file(data() / "recordings/p1/take.wav", "t");
  ::testing::internal::CaptureStderr();
  host::Answer a = call("cleanup_recordings_orphans", Json{{"keepProjectIds", Json::array()}});
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, 0);
  EXPECT_EQ(err, "[dubbing] cleanup_recordings_orphans: empty keep-list — refusing to delete any recordings\n");
  EXPECT_TRUE(present(data() / "recordings/p1/take.wav"));

  host::Answer bad = call("cleanup_recordings_orphans", Json{{"keepProjectIds", {1}}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(Recordings, DeleteOneProjectFolder) {
  write_file(data() / "recordings/p1/take.wav", "t");
  write_file(data() / "recordings/p2/take.wav", "t");
  host::Answer a = call("delete_recordings_dir", Json{{"projectId", "p1"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_FALSE(present(data() / "recordings/p1"));

  // Nothing to delete is success and creates nothing.
  EXPECT_TRUE(call("delete_recordings_dir", Json{{"projectId", "never"}}).ok);
  EXPECT_FALSE(present(data() / "recordings/never"));

  // "." would name the recordings root itself, every project's takes.
  for (const char* id : {".", "..", "a/b", ""}) {
    host::Answer r = call("delete_recordings_dir", Json{{"projectId", id}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json(std::string("invalid project_id: ") + id));
  }
  EXPECT_TRUE(present(data() / "recordings/p2/take.wav"));
}

// The system calls read a path up to its first NUL: an id "A\0" must not reach project A's files,
// nor "\0" the folders holding every project's.
TEST_F(Recordings, IdsWithControlCharactersDeleteNothing) {
  const fs::path kept[] = {data() / "recordings/A/take.wav", cache() / "thumbnails/A.jpg",
                           cache() / "thumbnails/frames/A/0001.jpg", cache() / "waveforms/A.waveform"};
  for (const fs::path& p : kept) write_file(p, "x");
  const std::string ids[] = {std::string("A\0", 2), std::string("\0", 1), std::string("A\0/x", 4), "A\n", "\x7f",
                             "A\x1b", ".", ".."};
  for (const char* command : {"delete_recordings_dir", "delete_thumbnail", "delete_waveform_cache"}) {
    for (const std::string& id : ids) {
      host::Answer a = call(command, Json{{"projectId", id}});
      EXPECT_FALSE(a.ok) << command << " " << ::testing::PrintToString(id);
      EXPECT_EQ(a.value, Json("invalid project_id: " + storage::id_text(id))) << command;
    }
  }
  for (const fs::path& p : kept) EXPECT_TRUE(present(p)) << p;
}

}  // namespace
}  // namespace vm::test
