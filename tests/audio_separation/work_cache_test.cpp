// The separation work folder: removals only inside it, and the one-day sweep.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_jobs/audio_separation/work_cache.hpp"
#include "support.hpp"

namespace vm::audio_separation {
namespace {

using test::SepApp;

TEST(WorkFiles, DeleteOnlyInsideTheFolder) {
  SepApp app(false);
  // A path that does not exist: null, and the folder is not even made.
  const host::Answer none = app.call("delete_temp_separation_audio", {{"path", app.dir.sub("nothing.wav")}});
  EXPECT_TRUE(none.ok && none.value.is_null());
  // Checked before the test puts files there; work_dir() itself only composes the path.
  EXPECT_FALSE(test::exists(app.work_dir()));

  const std::string inside = cache_dir() + "/a.wav";
  test::write_file(inside, "work");
  const std::string outside = app.dir.sub("outside.wav");
  test::write_file(outside, "keep");
  ASSERT_EQ(::symlink(outside.c_str(), (app.work_dir() + "/link.wav").c_str()), 0);
  // Three steps up from cache/app.velmaris/separation reach the scratch folder, so this is
  // outside.wav again under a path that begins with the work folder, which a plain prefix
  // comparison would accept.
  const std::string climbing = app.work_dir() + "/../../../outside.wav";
  // The last entry is the work folder itself, which does not count as inside. Each error repeats
  // the path as it was passed, not as resolved.
  for (const std::string& path : {outside, climbing, app.work_dir() + "/link.wav", app.work_dir()})
    EXPECT_EQ(app.error("delete_temp_separation_audio", {{"path", path}}), "refused to delete outside cache: " + path);
  EXPECT_TRUE(test::exists(outside));

  EXPECT_TRUE(app.call("delete_temp_separation_audio", {{"path", inside}}).ok);
  EXPECT_FALSE(test::exists(inside));
}

// Sets access and modification time alike, and on a link dates the link, not its target. Expects
// times after 1970, as tv_nsec may not be negative. For a day and a nanosecond before `now`,
// tv_sec is 1'799'913'599 and tv_nsec 999'999'999.
void set_mtime(const std::string& path, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(WorkFiles, SweepTakesWhatIsOlderThanADay) {
  SepApp app(false);
  EXPECT_EQ(app.call("cleanup_separation_cache_orphans").value, 0);  // a fresh folder
  using std::chrono::seconds;
  // A fixed time handed to the sweep keeps the ages exact; with the running clock the
  // one-nanosecond case could not be told apart.
  const auto now = std::chrono::system_clock::time_point(seconds(1'800'000'000));
  const std::string dir = cache_dir();
  struct Entry {
    std::string name;
    std::chrono::system_clock::duration age;
    bool removed;
  };
  // The limit is strict: 86'400 s stays and one nanosecond more goes. A time in the future gives a
  // negative age and stays.
  const Entry entries[] = {
      {"exactly-a-day.wav", seconds(86'400), false},
      {"a-day-and-a-second.wav", seconds(86'401), true},
      {"a-day-and-a-nanosecond.wav", seconds(86'400) + std::chrono::nanoseconds(1), true},
      {"fresh.wav", seconds(10), false},
      {"future.wav", -seconds(3600), false},
  };
  for (const auto& e : entries) {
    test::write_file(dir + "/" + e.name, "w");
    // Dated after the write, which would otherwise set the time anew.
    set_mtime(dir + "/" + e.name, now - e.age);
  }
  // An old folder fails its removal as a file but is counted; an old link goes as a link.
  ::mkdir((dir + "/old-folder").c_str(), 0755);
  set_mtime(dir + "/old-folder", now - seconds(90'000));
  const std::string target = app.dir.sub("target.wav");
  test::write_file(target, "keep");
  ::symlink(target.c_str(), (dir + "/old-link").c_str());
  set_mtime(dir + "/old-link", now - seconds(90'000));

  // The two files past a day, old-folder and old-link make 4, so the count covers entries found
  // old, including the folder that stays.
  EXPECT_EQ(cleanup_separation_cache_orphans(now), 4u);
  for (const auto& e : entries) EXPECT_EQ(test::exists(dir + "/" + e.name), !e.removed) << e.name;
  EXPECT_TRUE(test::exists(dir + "/old-folder"));
  EXPECT_TRUE(test::exists(target));
}

}  // namespace
}  // namespace vm::audio_separation
