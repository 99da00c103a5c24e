// Project asset duplication.
#include "storage/project/errors.hpp"
#include "app/duplicate/project_duplicate.hpp"
#include "storage_test_support.hpp"

namespace vm::test {
namespace {

using storage::duplicate_project_assets;

class Duplicate : public StorageTest {};

TEST_F(Duplicate, NothingToCopy) {
  auto r = duplicate_project_assets("old", "new");
  EXPECT_EQ(to_compact(r.to_json()), R"({"stemsDir":null,"clipsDir":null,"recordingsDir":null})");
  // Looking up the source folders creates them, so a project without assets ends up with empty
  // stems and clips folders under the old id, while the new id gets none.
  EXPECT_TRUE(fs::is_directory(data() / "media/stems/old"));
  EXPECT_TRUE(fs::is_directory(data() / "media/clips/old"));
  EXPECT_FALSE(present(data() / "media/stems/new"));
}

TEST_F(Duplicate, CopiesEveryAssetAndMerges) {
  write_file(data() / "media/stems/old/a.wav", "stem");
  write_file(data() / "media/stems/old/nested/b.wav", "nested stem");
  write_file(data() / "media/clips/old/c.mp4", "clip");
  // An existing but empty recordings folder is still duplicated: its path is returned and an empty
  // folder appears under the new id.
  fs::create_directories(data() / "recordings/old");
  write_file(cache() / "waveforms/old.voice.waveform", "voice wave");
  write_file(cache() / "thumbnails/old.jpg", "jpg");
  write_file(cache() / "thumbnails/old.lock", "custom");
  write_file(cache() / "thumbnails/frames/old/f1.jpg", "frame");
  write_file(root() / "outside.wav", "linked");
  // The link points outside the project, which tells a copied link apart from copied content.
  fs::create_symlink(root() / "outside.wav", data() / "media/clips/old/link.wav");
  // The target already holds one file with the same name as a source file and one without a
  // counterpart. The first must be overwritten and the second left alone.
  write_file(data() / "media/stems/new/a.wav", "older copy");
  write_file(data() / "media/stems/new/mine.wav", "kept");

  ::testing::internal::CaptureStderr();
  auto r = duplicate_project_assets("old", "new");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");  // the missing mix waveform is no failure
  EXPECT_EQ(r.stems_dir, (data() / "media/stems/new").string());
  EXPECT_EQ(r.clips_dir, (data() / "media/clips/new").string());
  EXPECT_EQ(r.recordings_dir, (data() / "recordings/new").string());
  EXPECT_TRUE(fs::is_directory(data() / "recordings/new"));
  EXPECT_EQ(read_file(data() / "media/stems/new/a.wav"), "stem");
  EXPECT_EQ(read_file(data() / "media/stems/new/mine.wav"), "kept");
  EXPECT_EQ(read_file(data() / "media/stems/new/nested/b.wav"), "nested stem");
  EXPECT_EQ(read_file(data() / "media/clips/new/c.mp4"), "clip");
  // The copy is a regular file with the linked bytes, so it no longer depends on the link's
  // target.
  EXPECT_FALSE(fs::is_symlink(data() / "media/clips/new/link.wav"));
  EXPECT_EQ(read_file(data() / "media/clips/new/link.wav"), "linked");
  EXPECT_EQ(read_file(cache() / "waveforms/new.voice.waveform"), "voice wave");
  EXPECT_FALSE(present(cache() / "waveforms/new.waveform"));
  EXPECT_EQ(read_file(cache() / "thumbnails/new.jpg"), "jpg");
  EXPECT_EQ(read_file(cache() / "thumbnails/new.lock"), "custom");
  EXPECT_EQ(read_file(cache() / "thumbnails/frames/new/f1.jpg"), "frame");
  // The source must survive, since this is a copy and not a move.
  EXPECT_EQ(read_file(data() / "media/stems/old/a.wav"), "stem");
}

TEST_F(Duplicate, FailuresAndRefusals) {
  // Turns the outcome into text so each refusal fits on one line. Only StorageError is caught;
  // another exception type fails the test.
  auto error = [](const std::string& a, const std::string& b) -> std::string {
    try {
      duplicate_project_assets(a, b);
    } catch (const storage::StorageError& e) {
      return e.what();
    }
    return "<no error>";
  };
  // The target id is checked as strictly as the source id, and before either lookup can create a
  // folder, as the check for `media` below confirms.
  EXPECT_EQ(error("old", "a/b"), "invalid project_id: a/b");
  EXPECT_EQ(error(".", "new"), "invalid project_id: .");
  EXPECT_EQ(error("old", "."), "invalid project_id: .");
  // A control character is shown escaped, as every id error shows it.
  EXPECT_EQ(error("old", "a\nb"), "invalid project_id: \"a\\nb\"");
  // The explicit length of 4 keeps the NUL and what follows it; without it the string would be
  // just "o".
  EXPECT_EQ(error(std::string("o\0ld", 4), "new"), "invalid project_id: \"o\\0ld\"");
  EXPECT_FALSE(present(data() / "media"));
  // Duplicating a project onto itself is refused before any folder is made. The wording of the
  // error is left open.
  EXPECT_NE(error("same", "same"), "<no error>");
  EXPECT_FALSE(present(data() / "media"));

  // A link to a folder inside stems makes the stem copy fail; what was copied before stays.
  fs::create_directories(root() / "somewhere");
  fs::create_directories(data() / "media/stems/old");
  fs::create_symlink(root() / "somewhere", data() / "media/stems/old/dirlink");
  // Calling rfind with position 0 tests for a prefix, so the rest of the message, which can vary,
  // is not compared.
  EXPECT_EQ(error("old", "new").rfind("copy stems: ", 0), 0u);

  // A frames copy that fails is only logged.
  fs::remove(data() / "media/stems/old/dirlink");
  write_file(cache() / "thumbnails/frames/old/sub/f.jpg", "f");
  // A plain file occupies the target's name, so the frames folder cannot be created there.
  write_file(cache() / "thumbnails/frames/new", "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  auto r = duplicate_project_assets("old", "new");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[duplicate] thumbnail frames copy failed: ", 0), 0u) << err;
  // With the link removed the stems folder is empty, and an empty one yields no path. Unlike
  // recordings, its mere existence says nothing, because the lookup creates it.
  EXPECT_FALSE(r.stems_dir);
}

}  // namespace
}  // namespace vm::test
