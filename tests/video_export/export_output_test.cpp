// Output staging: a destination is replaced in one step with the mode it had, a cancel leaves
// nothing, and a failed publication keeps the whole render where its text says.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "export/export_output/export_output.hpp"
#include "export/export_output/stale_files.hpp"
#include "support.hpp"

namespace vm::export_output {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class Staging : public ::testing::Test {
 protected:
  test::PrivateTemp temp;
  test::TempDir dest;
  mode_t old_umask = ::umask(077);
  ~Staging() override { ::umask(old_umask); }

  ExportOutput render(const std::string& content, OutputKind kind = OutputKind::Video) {
    ExportOutput out = ExportOutput::with_suffix(kind, ".mp4");
    test::write_file(out.path(), content);
    return out;
  }
};

TEST_F(Staging, NamesAndSuffixes) {
  ExportOutput v = ExportOutput::with_suffix(OutputKind::Video, ".mp4");
  const std::string name = std::filesystem::path(v.path()).filename().string();
  EXPECT_EQ(name.rfind("velmaris-video-", 0), 0u);
  EXPECT_EQ(name.size(), std::string("velmaris-video-XXXXXX.mp4").size());
  EXPECT_EQ(mode_of(v.path()), 0600u);
  ExportOutput a = ExportOutput::for_destination("/x/y/take.wav", OutputKind::Audio);
  EXPECT_EQ(a.path().substr(a.path().size() - 4), ".wav");
  ExportOutput none = ExportOutput::for_destination("/x/y/noext", OutputKind::Audio);
  EXPECT_EQ(std::filesystem::path(none.path()).filename().string().size(), std::string("velmaris-audio-XXXXXX").size());
  ExportOutput bad = ExportOutput::for_destination("/x/y/f.\xff", OutputKind::Audio);
  EXPECT_EQ(std::filesystem::path(bad.path()).extension().string(), "");
  const std::string kept = v.path();
  { ExportOutput dropped = std::move(v); }
  EXPECT_FALSE(test::exists(kept));
}

TEST_F(Staging, ReplacesInOneStepKeepingTheReplacedFilesMode) {
  const std::string target = dest.path() + "/film.mp4";
  test::write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  std::atomic<bool> cancel{false};
  ExportOutput out = render(std::string(3 << 20, 'v'));
  const std::string staged = out.path();
  out.publish(target, cancel);
  EXPECT_EQ(test::read_file(target).size(), size_t(3) << 20);
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_FALSE(test::exists(staged));
  EXPECT_EQ(test::list_names(dest.path()), (std::vector<std::string>{"film.mp4"}));
  // A new file gets 0666 less the umask.
  const std::string fresh = dest.path() + "/new.mp4";
  render("n").publish(fresh, cancel);
  EXPECT_EQ(mode_of(fresh), 0600u);
  // A bare file name lands in the current folder.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dest.path());
  render("bare").publish("bare.mp4", cancel);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(test::read_file(dest.path() + "/bare.mp4"), "bare");
}

TEST_F(Staging, ACancelBeforeOrDuringTheCopyLeavesNothing) {
  const std::string target = dest.path() + "/film.mp4";
  test::write_file(target, "old");
  std::atomic<bool> cancel{true};
  {
    ExportOutput out = render("x");
    const std::string staged = out.path();
    try {
      out.publish(target, cancel);
      ADD_FAILURE();
    } catch (const ExportOutputError& e) {
      EXPECT_STREQ(e.what(), "cancelled");
    }
  }
  // During the copy: the render is a pipe fed one block at a time, the flag raised in between.
  cancel = false;
  std::string staged;
  {
    ExportOutput out = render("");
    staged = out.path();
    ASSERT_EQ(::unlink(staged.c_str()), 0);
    ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0);
    std::thread feeder([&] {
      const int fd = ::open(staged.c_str(), O_WRONLY);
      const std::string block(1 << 20, 'b');
      (void)!::write(fd, block.data(), block.size());
      cancel = true;  // seen before the next read, or after the flush at the latest
      ::close(fd);
    });
    try {
      out.publish(target, cancel);
      ADD_FAILURE();
    } catch (const ExportOutputError& e) {
      EXPECT_STREQ(e.what(), "cancelled");
    }
    feeder.join();
  }
  EXPECT_FALSE(test::exists(staged));
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_EQ(test::list_names(dest.path()), (std::vector<std::string>{"film.mp4"}));
}

// Asked before an export encodes: only a folder the copy could write into passes.
TEST_F(Staging, AFolderThatTakesNoFileIsSaidBeforeTheRender) {
  EXPECT_EQ(folder_write_error(dest.path()), "");
  const std::string gone = dest.path() + "/parti";
  const std::string file = dest.path() + "/fichier";
  test::write_file(file, "x");
  for (const std::string& folder : {gone, file}) {
    const std::string text = folder_write_error(folder);
    EXPECT_EQ(text.rfind("Le dossier de destination n'accepte pas l'écriture : " + folder + " (", 0), 0u) << text;
    EXPECT_NE(text.find("). Choisissez-en un autre avant d'exporter."), std::string::npos) << text;
  }
  // Permission bits stop a user, never the superuser, whom the copy would not stop either.
  const std::string locked = dest.path() + "/verrouille";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  EXPECT_EQ(folder_write_error(locked).empty(), ::geteuid() == 0);
}

TEST_F(Staging, AVanishedFolderKeepsTheNamedRender) {
  const std::string folder = dest.path() + "/gone";
  std::atomic<bool> cancel{false};
  ExportOutput out = render("complete");
  const std::string staged = out.path();
  try {
    out.publish(folder + "/film.mp4", cancel);
    ADD_FAILURE();
  } catch (const ExportOutputError& e) {
    EXPECT_EQ(std::string(e.what()), "La vidéo est prête, mais son enregistrement dans " + folder +
                                         "/film.mp4 a échoué : No such file or directory (os error 2). Vous pouvez "
                                         "récupérer le fichier complet ici : " + staged);
  }
  EXPECT_EQ(test::read_file(staged), "complete");
  ::unlink(staged.c_str());
}

// On the destination's file system nothing is ever written beside the user's file: the render
// itself is renamed into place.
TEST_F(Staging, OnOneFileSystemTheRenderIsRenamedIntoPlace) {
  const std::string target = dest.path() + "/voix.wav";
  std::atomic<bool> cancel{false};
  ExportOutput out = render("whole", OutputKind::Audio);
  struct stat staged {};
  ASSERT_EQ(::stat(out.path().c_str(), &staged), 0);
  out.publish(target, cancel);
  struct stat placed {};
  ASSERT_EQ(::stat(target.c_str(), &placed), 0);
  EXPECT_EQ(placed.st_ino, staged.st_ino);
  EXPECT_EQ(test::read_file(target), "whole");
  EXPECT_EQ(mode_of(target), 0600u);  // 0666 less the test's umask 077
  EXPECT_TRUE(temp.names_with("velmaris-audio-").empty());
  EXPECT_TRUE(temp.names_with(kPublishRecordPrefix).empty());
}

// A copy beside the destination is named in a locked record of the temporary folder while it is
// written; the record goes with the copy's end.
TEST_F(Staging, ACopyBesideTheDestinationIsRecordedWhileItIsWritten) {
  const std::string target = dest.path() + "/film.mp4";
  std::atomic<bool> cancel{false};
  ExportOutput out = render("");
  const std::string staged = out.path();
  ASSERT_EQ(::unlink(staged.c_str()), 0);
  ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0);  // not a regular file: copied, not renamed
  std::string recorded;
  std::thread feeder([&] {
    const int fd = ::open(staged.c_str(), O_WRONLY);
    const std::string block(1 << 20, 'b');
    (void)!::write(fd, block.data(), block.size());
    // The copy waits for more: its record names the hidden copy, which exists.
    for (int i = 0; i < 500 && recorded.empty(); ++i) {
      for (const std::string& n : temp.names_with(kPublishRecordPrefix)) recorded = test::read_file(temp.path() + "/" + n);
      if (recorded.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
  });
  out.publish(target, cancel);
  feeder.join();
  EXPECT_EQ(recorded.rfind(dest.path() + "/.velmaris-video-", 0), 0u) << recorded;
  EXPECT_EQ(test::read_file(target).size(), size_t(1) << 20);
  EXPECT_TRUE(temp.names_with(kPublishRecordPrefix).empty());
  EXPECT_EQ(test::list_names(dest.path()), (std::vector<std::string>{"film.mp4"}));
}

// What killed exports leave is swept at the next start: this app's staged renders and graphs
// once a day old, and the hidden copy a dead publication's record names; nothing else.
TEST_F(Staging, StaleExportFilesAreSweptByPrefixAndAge) {
  const std::string t = temp.path();
  const auto now = std::chrono::system_clock::now();
  auto aged = [&](const std::string& name, std::chrono::hours age) {
    test::write_file(t + "/" + name, "x");
    const auto when = std::chrono::system_clock::to_time_t(now - age);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t + "/" + name).c_str(), times, 0), 0);
  };
  aged("velmaris-video-abc123.mp4", std::chrono::hours(25));
  aged("velmaris-audio-abc123.wav", std::chrono::hours(25));
  aged("velmaris-dubgraph-abc123", std::chrono::hours(25));
  aged("velmaris-audio-fresh1.wav", std::chrono::hours(1));  // a render under way, or kept for the user
  aged("other-app-video-abc.mp4", std::chrono::hours(48));
  ASSERT_EQ(::mkdir((t + "/velmaris-video-folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dest.path() + "/mine.mp4").c_str(), (t + "/velmaris-video-link.mp4").c_str()), 0);
  test::write_file(dest.path() + "/mine.mp4", "the user's");
  ::utimensat(AT_FDCWD, (t + "/velmaris-video-link.mp4").c_str(), nullptr, AT_SYMLINK_NOFOLLOW);

  // A dead publication's record and its copy; a live one's (its lock held) and its copy.
  const std::string dead_copy = dest.path() + "/.velmaris-audio-dead01", live_copy = dest.path() + "/.velmaris-audio-live01";
  test::write_file(dead_copy, "partial");
  test::write_file(live_copy, "partial");
  test::write_file(t + "/velmaris-publish-dead01", dead_copy);
  test::write_file(t + "/velmaris-publish-live01", live_copy);
  test::write_file(t + "/velmaris-publish-user01", dest.path() + "/mine.mp4");  // never a file of the user's
  const int held = ::open((t + "/velmaris-publish-live01").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_EQ(sweep_stale_export_files(t, now), 6u);
  ::close(held);
  std::vector<std::string> left;
  for (const std::string& n : temp.names())
    if (n.rfind("velmaris-proxy-test-", 0) != 0) left.push_back(n);  // the test's own folders
  EXPECT_EQ(left, (std::vector<std::string>{"other-app-video-abc.mp4", "velmaris-audio-fresh1.wav",
                                                    "velmaris-publish-live01", "velmaris-video-folder",
                                                    "velmaris-video-link.mp4"}));
  EXPECT_EQ(test::list_names(dest.path()), (std::vector<std::string>{".velmaris-audio-live01", "mine.mp4"}));
}

}  // namespace
}  // namespace vm::export_output
