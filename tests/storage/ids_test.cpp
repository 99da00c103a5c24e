// The project id rule and every path helper that applies it.
#include <functional>

#include "storage/clips/clips_dir.hpp"
#include "storage/stems/stems_dir.hpp"
#include "storage/project/errors.hpp"
#include "storage/project/project_id.hpp"
#include "storage/takes/recordings.hpp"
#include "storage_test_support.hpp"
#include "media/thumbnails/thumbnail_paths.hpp"
#include "media/waveform/waveform_paths.hpp"

namespace vm::test {
namespace {

using storage::validate_project_id;

// Checks the verdict for each id and, for refused ones, the exact message.
TEST(ProjectId, TableOfIds) {
  struct Case {
    std::string id;
    bool accepted;
  };
  // Two dots in a row are refused even inside a name, while a single inner or leading dot is fine.
  // The last rows need the text read as UTF-8: bytes c2 85 are the control character U+0085 and
  // are refused, while c2 a0 is the no-break space U+00A0 and is accepted.
  const Case cases[] = {
      {"", false},          {"a/b", false},       {"a\\b", false},     {"p1:", false},   {"a..b", false},
      {"..", false},        {".", false},         {"/", false},        {"p1", true},     {"a.b", true},
      {"my project", true}, {std::string(200, 'x'), true},            {".hidden", true}, {"é-ü_1", true},
      // The system calls stop at a NUL: "A\0" would name project A's folder, "\0" the parent.
      {std::string("A\0", 2), false}, {std::string("\0", 1), false}, {std::string("A\0/..", 5), false},
      {"a\nb", false},      {"tab\t", false},    {"\x1f", false},    {"del\x7f", false},
      {"c1\xc2\x85", false}, {"nbsp\xc2\xa0", true},
  };
  // An id holding a control character is shown in debug quotes: a NUL would cut the text short.
  EXPECT_EQ(*validate_project_id(std::string("A\0", 2)), "invalid project_id: \"A\\0\"");
  EXPECT_EQ(*validate_project_id("a\nb"), "invalid project_id: \"a\\nb\"");
  EXPECT_EQ(*validate_project_id("a/b"), "invalid project_id: a/b");
  for (const Case& c : cases) {
    auto err = validate_project_id(c.id);
    // PrintToString escapes control characters, so a failing row stays readable even when its id
    // holds a NUL.
    EXPECT_EQ(!err.has_value(), c.accepted) << "id " << ::testing::PrintToString(c.id);
    if (err) {
      // id_text does the quoting, so one expectation covers both plain and escaped ids.
      EXPECT_EQ(*err, "invalid project_id: " + storage::id_text(c.id));
    }
  }
}

class PathHelpers : public StorageTest {};

TEST_F(PathHelpers, EveryHelperRefusesTheDotAndTouchesNothing) {
  using Helper = std::function<std::string(const std::string&)>;
  // std::function gives the helpers one signature. The waveform helper also takes a kind, so it is
  // wrapped with a fixed one.
  const std::pair<const char*, Helper> helpers[] = {
      {"stems_dir", stems::stems_dir},
      {"clips_dir", clips::clips_dir},
      {"recordings_dir", storage::recordings_dir},
      {"waveform", [](const std::string& id) { return waveform::resolve_waveform_path(id, "mix"); }},
      {"thumbnail", thumbnails::resolve_thumbnail_path},
      {"thumbnail lock", thumbnails::resolve_thumbnail_lock_path},
  };
  // None of these ids holds a control character, so the message shows them unquoted and plain
  // concatenation gives the full expected text. For the empty id it ends right after the colon and
  // space.
  for (const char* bad : {".", "..", "", "a/b", "x:y"}) {
    for (auto& [name, helper] : helpers) {
      try {
        helper(bad);
        // Reached only when the helper returned normally. ADD_FAILURE records the error and lets
        // the remaining helpers run.
        ADD_FAILURE() << name << " accepted `" << bad << "`";
      } catch (const storage::StorageError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("invalid project_id: ") + bad) << name;
      }
    }
  }
  // stems_dir and clips_dir create folders for a valid id, so the check has to come before the
  // creation.
  EXPECT_FALSE(present(data() / "media"));
  EXPECT_FALSE(present(cache() / "waveforms"));
  EXPECT_FALSE(present(cache() / "thumbnails"));
  // Clip file names follow a similar rule: a lone dot is refused, dots inside a name are allowed.
  EXPECT_FALSE(clips::is_safe_clip_filename("."));
  EXPECT_TRUE(clips::is_safe_clip_filename("take.1.wav"));
}

TEST_F(PathHelpers, FoldersAndFileNames) {
  EXPECT_EQ(stems::stems_dir("p1"), (data() / "media/stems/p1").string());
  // Asking for the path also creates the folder, parents included.
  EXPECT_TRUE(fs::is_directory(data() / "media/stems/p1"));
  EXPECT_EQ(clips::clips_dir("p1"), (data() / "media/clips/p1").string());
  EXPECT_TRUE(fs::is_directory(data() / "media/clips/p1"));
  EXPECT_EQ(storage::recordings_dir("p1"), (data() / "recordings/p1").string());
  EXPECT_FALSE(present(data() / "recordings"));  // given, never created
  EXPECT_EQ(waveform::resolve_waveform_path("p1", "voice"), (cache() / "waveforms/p1.voice.waveform").string());
  // The kind is matched case-sensitively: "Voice" is not "voice" and gets the file name without a
  // kind.
  EXPECT_EQ(waveform::resolve_waveform_path("p1", "Voice"), (cache() / "waveforms/p1.waveform").string());
  EXPECT_EQ(thumbnails::resolve_thumbnail_path("p1"), (cache() / "thumbnails/p1.jpg").string());
  EXPECT_EQ(thumbnails::resolve_thumbnail_lock_path("p1"), (cache() / "thumbnails/p1.lock").string());
}

TEST_F(PathHelpers, FolderThatCannotBeMadeGivesItsText) {
  // A plain file in place of a parent folder makes creation fail even when the tests run as root,
  // which removing permissions would not.
  write_file(data() / "media", "a file where the media folder should be");
  try {
    stems::stems_dir("p1");
    // FAIL returns from the test, so the clips half runs only if the stems call threw.
    FAIL();
  } catch (const storage::StorageError& e) {
    // Only the prefix is fixed; the text after it may vary with the system.
    EXPECT_EQ(std::string(e.what()).rfind("mkdir stems failed: ", 0), 0u) << e.what();
  }
  try {
    clips::clips_dir("p1");
    FAIL();
  } catch (const storage::StorageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("mkdir clips failed: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace vm::test
