// The stem folder's commands as the interface calls them: names refused before any path is
// built, removals that never leave the project's folder, copies only where pages may write.
#include <gtest/gtest.h>
#include <unistd.h>

#include "audio_jobs/audio_separation/stem_files.hpp"
#include "support.hpp"

namespace vm::audio_separation {
namespace {

using test::SepApp;

// A name must end in lower-case ".wav" and hold no "..", slash, backslash or NUL byte; a colon
// passes. Accepted rows need only not throw, while refused ones must throw a std::runtime_error
// whose text starts with the fixed prefix.
TEST(StemNames, FileNameAndIdRules) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    bool accepted;
  };
  // "...wav" does end in ".wav", so it is its ".." that gets it refused. The s suffix on
  // "a\0b.wav" keeps all seven bytes; a plain literal would end at the NUL and be tested as "a",
  // which fails for the missing ending instead.
  const Case cases[] = {
      {".wav", true},        {"a:b.wav", true},    {"uuid-1.wav", true}, {"x.WAV", false}, {"wav", false},
      {"", false},           {"a..b.wav", false},  {"...wav", false},    {"a/b.wav", false}, {"a\\b.wav", false},
      {"a\0b.wav"s, false},  {"x.wav.tmp", false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(validate_stem_file_name(c.name)) << c.name;
    } else {
      // Written out because EXPECT_THROW would not look at the message. rfind(prefix, 0) can match
      // at position 0 only, so a result of 0 means "starts with". If nothing is thrown,
      // ADD_FAILURE records the name and the loop goes on.
      try {
        validate_stem_file_name(c.name);
        ADD_FAILURE() << c.name;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("invalid stem file name: ", 0), 0u) << c.name;
      }
    }
  }
}

TEST(StemFiles, DeleteRefusesIdsAndStaysInsideTheFolder) {
  SepApp app(false);
  struct Case {
    std::string project, stem, error;
  };
  // The two ids have different rules: a colon is refused in a project id but allowed in a stem id.
  // Each row breaks one id, and the error must name that one, so mixed-up checks would show.
  const Case refusals[] = {
      {"a:b", "s", "invalid project_id: a:b"}, {".", "s", "invalid project_id: ."},
      {"", "s", "invalid project_id: "},       {"p..q", "s", "invalid project_id: p..q"},
      {"p", "", "invalid stem_id: "},           {"p", ".", "invalid stem_id: ."},
      {"p", "../p2/s", "invalid stem_id: ../p2/s"}, {"p", "a..b", "invalid stem_id: a..b"},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(app.error("delete_stem_file", {{"projectId", c.project}, {"stemId", c.stem}}), c.error) << c.stem;
  // stems() just joins a path, so this shows that the refused call made no folder.
  EXPECT_FALSE(test::exists(app.stems("a:b")));
  // The stem id's rule comes before anything is looked at on disk, whatever the project id's length.
  const std::string long_id(5000, 'p');
  // 5000 characters exceed Linux's limits of 255 bytes for a name and 4096 for a path, so a lookup
  // made before the id check would fail on the length instead.
  EXPECT_EQ(app.error("delete_stem_file", {{"projectId", long_id}, {"stemId", "../s"}}), "invalid stem_id: ../s");

  // A missing file is no error and creates nothing; a colon is fine in a stem id.
  for (const std::string& project : {std::string("p"), long_id}) {
    const host::Answer missing = app.call("delete_stem_file", {{"projectId", project}, {"stemId", "fx:1"}});
    // The lookup for the long id fails as "name too long", not as "not found", yet both must end
    // in the same null success.
    EXPECT_TRUE(missing.ok && missing.value.is_null()) << missing.value;
  }
  EXPECT_FALSE(test::exists(app.data_dir() + "/media/stems"));

  const std::string dir = app.stems("p");
  test::write_file(dir + "/s1.wav", "stem");
  // Shares the beginning "s1" with the stem to delete, so a removal by prefix would take it too.
  test::write_file(dir + "/s1-vocals.wav", "vocals");
  EXPECT_TRUE(app.call("delete_stem_file", {{"projectId", "p"}, {"stemId", "s1"}}).ok);
  EXPECT_FALSE(test::exists(dir + "/s1.wav"));
  EXPECT_TRUE(test::exists(dir + "/s1-vocals.wav"));

  // A link out of the folder is refused and nothing is removed.
  const std::string outside = app.dir.sub("outside.wav");
  test::write_file(outside, "keep");
  // ASSERT, since without the link the call below would meet a missing file, which counts as
  // success.
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/escape.wav").c_str()), 0);
  // "escape" passes the id rules and the link lies in the right folder, so the refusal has to come
  // from where the path leads.
  EXPECT_EQ(app.error("delete_stem_file", {{"projectId", "p"}, {"stemId", "escape"}}),
            "refused to delete outside project stems dir");
  EXPECT_TRUE(test::exists(outside));
  EXPECT_TRUE(test::exists(dir + "/escape.wav"));
}

TEST(StemFiles, OrphanSweepKeepsListedProjectsAndPlainFiles) {
  SepApp app(false);
  // No stems root: 0, silently, and nothing is created.
  {
    test::StderrCapture err(app.dir.sub("stderr-1"));
    EXPECT_EQ(app.call("cleanup_stem_orphans", {{"keepProjectIds", Json::array()}}).value, 0);
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_FALSE(test::exists(app.data_dir() + "/media/stems"));

  test::write_file(app.stems("p1") + "/a.wav", "kept");
  test::write_file(app.stems("p2") + "/b.wav", "orphan");
  test::write_file(app.data_dir() + "/media/stems/notes.txt", "plain file");
  const std::string elsewhere = app.dir.dir("elsewhere");
  test::write_file(elsewhere + "/c.wav", "behind a link");
  // The link sits among the project folders under a name missing from the keep-list, so a sweep
  // that followed it would empty the folder behind it.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (app.data_dir() + "/media/stems/linked").c_str()), 0);

  // An empty list deletes nothing, and says so.
  test::StderrCapture refusal(app.dir.sub("stderr-2"));
  EXPECT_EQ(app.call("cleanup_stem_orphans", {{"keepProjectIds", Json::array()}}).value, 0);
  EXPECT_EQ(refusal.text(),
            "[separation] cleanup_stem_orphans: empty keep-list \u2014 refusing to delete any stems\n");
  EXPECT_TRUE(test::exists(app.stems("p2") + "/b.wav"));

  // refusal.text() has already put standard error back, so this capture saves the real descriptor
  // and its file holds the next call's output alone.
  test::StderrCapture removal(app.dir.sub("stderr-3"));
  // Of p1, p2, notes.txt and linked, the count of 1 is p2: p1 is listed, and neither the plain
  // file nor the link counts as a project folder.
  EXPECT_EQ(app.call("cleanup_stem_orphans", {{"keepProjectIds", Json::array({"p1"})}}).value, 1);
  EXPECT_EQ(removal.text(), "[separation] cleanup_stem_orphans: removing orphan stems dir p2\n");
  EXPECT_TRUE(test::exists(app.stems("p1") + "/a.wav"));
  EXPECT_FALSE(test::exists(app.stems("p2")));
  EXPECT_TRUE(test::exists(app.data_dir() + "/media/stems/notes.txt"));
  EXPECT_TRUE(test::exists(elsewhere + "/c.wav"));

  // A string in place of the array must be an error; error() gives "" for a call that succeeds.
  EXPECT_NE(app.error("cleanup_stem_orphans", {{"keepProjectIds", "p1"}}), "");
}

TEST(StemFiles, ProjectRemovalDeletesItsStemFolder) {
  SepApp app(false);
  test::write_file(app.stems("p1") + "/a.wav", "stem");
  test::write_file(app.stems("p2") + "/b.wav", "other project");
  EXPECT_TRUE(app.call("delete_project_stems", {{"projectId", "p1"}}).ok);
  EXPECT_FALSE(test::exists(app.stems("p1")));
  EXPECT_TRUE(test::exists(app.stems("p2") + "/b.wav"));
  EXPECT_TRUE(app.call("delete_project_stems", {{"projectId", "never"}}).ok);
  // Joined to the stems root, ".." would name the media folder above it, so the id rule has to
  // stop it before a recursive removal.
  EXPECT_EQ(app.error("delete_project_stems", {{"projectId", ".."}}), "invalid project_id: ..");
}

TEST(StemFiles, ExportCopiesOnlyWherePagesMayWrite) {
  SepApp app(false);
  test::write_file(app.stems("p") + "/s.wav", "RIFF stem bytes");
  const std::string dest = app.dir.sub("out/copy.wav");
  // The target exists beforehand, so the export must replace a file and not just create one.
  test::write_file(dest, "older file");
  auto exported = [&](const std::string& name, const std::string& to) {
    return app.call("export_stem_file", {{"projectId", "p"}, {"stemFileName", name}, {"destPath", to}});
  };
  const host::Answer ok = exported("s.wav", dest);
  ASSERT_TRUE(ok.ok) << ok.value;
  EXPECT_TRUE(ok.value.is_null());
  EXPECT_EQ(test::read_file(dest), "RIFF stem bytes");
  EXPECT_EQ(test::list_dir(app.dir.sub("out")), std::vector<std::string>{"copy.wav"});  // no sibling left

  // "gone.wav" passes the name rule and fails at the lookup; "s.WAV" already fails at the name
  // rule, hence the different texts.
  EXPECT_EQ(exported("gone.wav", dest).value, "stem file not found: gone.wav");
  EXPECT_EQ(exported("s.WAV", dest).value, "invalid stem file name: s.WAV");
  // The web view's own stores are out of the file plug-in's write scope; a relative path too.
  const std::string store = app.data_dir() + "/localstorage/x.wav";
  EXPECT_EQ(exported("s.wav", store).value, "copy: forbidden path: " + store);
  EXPECT_FALSE(test::exists(store));
  EXPECT_EQ(exported("s.wav", "copy.wav").value, "copy: forbidden path: copy.wav");
  // The destination is an existing folder, and the test fixes just the start of the message.
  EXPECT_EQ(exported("s.wav", app.dir.path()).value.get<std::string>().rfind("copy: ", 0), 0u);
}

}  // namespace
}  // namespace vm::audio_separation
