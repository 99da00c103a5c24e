// A stem import killed with the process that runs it, on the command-line host: the stem's name
// never holds a partial file, an earlier stem of that id survives, and the start-up sweep
// removes the temporary the kill left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "storage/stems/stem_temporaries.hpp"
#include "support.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::audio_separation {
namespace {

namespace fs = std::filesystem;

uint64_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

#ifdef VELMARIS_CLI_PATH
TEST(FfmpegImport, AKilledImportLeavesNoPartialStem) {
  test::TempDir dir;
  const std::string src = dir.sub("long.wav");
  test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1200", "-ac", "1", src});
  const std::string stems = dir.sub("data/app.velmaris/media/stems/p");
  fs::create_directories(stems);
  test::write_file(stems + "/imp.wav", "older");
  {
    std::ofstream run(dir.sub("run.jsonl"));
    run << R"({"cmd":"ffmpeg_ensure_ready"})" << "\n"
        << to_compact(Json{{"cmd", "import_audio_track"}, {"args", {{"projectId", "p"}, {"srcPath", src}, {"stemId", "imp"}}}})
        << "\n";
  }
  SpawnOptions o;
  o.argv = {VELMARIS_CLI_PATH, "run", dir.sub("run.jsonl")};
  o.env_set = {{"XDG_DATA_HOME", dir.sub("data")}, {"XDG_CONFIG_HOME", dir.sub("config")},
               {"XDG_CACHE_HOME", dir.sub("cache")}, {"TMPDIR", dir.path()}};
  o.capture_stdout = false;
  o.capture_stderr = false;
  ChildProcess cli = ChildProcess::spawn(o);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (size_of(stems + "/imp.wav.tmp") < (1u << 20) && std::chrono::steady_clock::now() < give_up && !cli.try_wait())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(size_of(stems + "/imp.wav.tmp"), 1u << 20) << "the conversion never started";
  cli.kill_and_reap();

  EXPECT_EQ(test::read_file(stems + "/imp.wav"), "older");
  EXPECT_TRUE(test::exists(stems + "/imp.wav.tmp"));
  EXPECT_EQ(stems::sweep_stem_temporaries(dir.sub("data/app.velmaris/media/stems")), 1u);
  EXPECT_EQ(test::list_dir(stems), (std::vector<std::string>{"imp.wav"}));
}
#endif

// Only this app's temporaries go: regular files named like a stem render or download in a
// project folder; finished stems, folders, links (and what they point at) stay.
TEST(StemTemporaries, TheSweepTakesOnlyStaleTemporaries) {
  test::TempDir dir;
  const std::string root = dir.sub("stems");
  fs::create_directories(root + "/p1/dir.wav.tmp");
  fs::create_directories(root + "/p2");
  for (const char* name : {"p1/a.wav.tmp", "p1/b.wav.part", "p1/b-vocals.wav.part", "p1/c.wav", "p1/notes.tmp", "p2/d.wav.tmp",
                           "loose.wav.tmp"})
    test::write_file(root + "/" + name, "x");
  test::write_file(dir.sub("outside.wav.tmp"), "kept");
  fs::create_symlink(dir.sub("outside.wav.tmp"), root + "/p2/e.wav.tmp");
  fs::create_directory_symlink(root + "/p2", root + "/p3");

  EXPECT_EQ(stems::sweep_stem_temporaries(root), 4u);
  EXPECT_EQ(test::list_dir(root + "/p1"), (std::vector<std::string>{"c.wav", "dir.wav.tmp", "notes.tmp"}));
  EXPECT_EQ(test::list_dir(root + "/p2"), (std::vector<std::string>{"e.wav.tmp"}));
  EXPECT_TRUE(test::exists(root + "/loose.wav.tmp"));
  EXPECT_EQ(test::read_file(dir.sub("outside.wav.tmp")), "kept");
  EXPECT_EQ(stems::sweep_stem_temporaries(dir.sub("none")), 0u);
}

}  // namespace
}  // namespace vm::audio_separation
