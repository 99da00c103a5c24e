/*
 * Builds folder trees under the test's data folder and checks what cleanup_orphans,
 * purge_local_sep_assets and the startup purge delete or leave. The first works from a keep-list
 * and answers the number of deletions; the second removes the separation folders whole and reports
 * path and size. The startup purge needs wait_for_purge before its effects can be read.
 */
#include <gtest/gtest.h>

#include "engines/local_separation/gc.hpp"
#include "engines/local_separation/install_locks.hpp"
#include "support.hpp"
#include "velmaris/base/log.hpp"

namespace vm::local_separation {
namespace {

namespace fs = std::filesystem;
using test::Engines;

TEST(Cleanup, KeepListsSweepModelsAndEnginesAndOldRuntimeVersions) {
  Engines e;
  const std::string runtime = e.data() + "/runtime";
  // "keep" and "Keep" differ only in case, so the match with the keep-list has to be exact.
  for (const char* d : {"keep", "Keep", "drop"}) fs::create_directories(e.models() + "/" + d);
  test::write_file(e.models() + "/loose-file", "x");
  fs::create_directories(runtime + "/engines/keep");
  fs::create_directories(runtime + "/engines/other");
  fs::create_directories(e.version_dir());
  fs::create_directories(runtime + "/separator-py/torch2.8-old");
  // A link to a folder is not counted as an orphan: with it the second cleanup would answer 4
  // instead of 3.
  fs::create_directory_symlink(e.models() + "/drop", e.models() + "/link");

  ::testing::internal::CaptureStderr();
  // The refusal is printed twice, once for models and once for engines. Old runtime versions do
  // not depend on the list, so that one folder still goes.
  EXPECT_EQ(cleanup_orphans({}), 1u);  // only the old runtime version
  const std::string refused = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused, std::string("[local-sep] gc: empty keep-list \xE2\x80\x94 refusing to delete\n") +
                         "[local-sep] gc: empty keep-list \xE2\x80\x94 refusing to delete\n");
  EXPECT_TRUE(fs::exists(e.models() + "/drop"));

  EXPECT_EQ(cleanup_orphans({"keep"}), 3u);  // "Keep", "drop", engines/other
  EXPECT_TRUE(fs::exists(e.models() + "/keep"));
  EXPECT_FALSE(fs::exists(e.models() + "/Keep"));
  EXPECT_TRUE(fs::exists(e.models() + "/loose-file"));
  EXPECT_TRUE(fs::exists(runtime + "/engines/keep"));
  EXPECT_TRUE(fs::exists(e.version_dir()));
  EXPECT_EQ(gc_models_in(runtime + "/absent", {"keep"}), 0u);
}

TEST(Purge, DeletesTheSeparationAssetsAndLeavesGrammarAndFfmpeg) {
  Engines e;
  const std::string runtime = e.data() + "/runtime";
  test::write_file(e.models() + "/m/m.ckpt", std::string(1000, 'w'));
  test::write_file(runtime + "/engines/x/y", "yy");
  test::write_file(e.version_dir() + "/cpu/velmaris-separator-py", "p");
  test::write_file(runtime + "/grammar-lt/6.6/linux-x64/lt/x.jar", "j");
  test::write_file(runtime + "/bin/ffmpeg/ffmpeg", "f");
  const auto report = purge_local_sep_assets(runtime);
  ASSERT_EQ(report.removed.size(), 3u);
  EXPECT_EQ(report.removed[0], std::make_pair(e.models(), uint64_t{1000}));
  EXPECT_TRUE(report.failures.empty());
  EXPECT_FALSE(fs::exists(runtime + "/models"));  // empty once separation went
  EXPECT_FALSE(fs::exists(runtime + "/separator-py"));
  EXPECT_TRUE(fs::exists(runtime + "/grammar-lt/6.6/linux-x64/lt/x.jar"));
  EXPECT_TRUE(fs::exists(runtime + "/bin/ffmpeg/ffmpeg"));

  test::write_file(e.models() + "/m/m.ckpt", "w");
  // A neighbour inside the models folder must keep the parent from being removed along with the
  // separation models.
  fs::create_directories(runtime + "/models/other");
  purge_local_sep_assets(runtime);
  EXPECT_TRUE(fs::exists(runtime + "/models/other"));

  // Gigabytes are decimal here: 1,500,000,000 divided by 10^9 gives 1.50.
  EXPECT_EQ(gigabytes_text(1'500'000'000), "1.50");
  EXPECT_EQ(gigabytes_text(0), "0.00");
}

TEST(Purge, StartupPurgeLogsEachFolderAndEngineCommandsWaitForIt) {
  Engines e;
  std::mutex m;
  std::vector<std::string> lines;
  set_log_sink([&](LogLevel, std::string_view target, std::string_view message) {
    // The sink may be called from the purge's own thread, and other messages are filtered out by
    // target.
    std::lock_guard l(m);
    if (target == "velmaris_lib::local_separation::purge") lines.emplace_back(message);
  });
  run_startup_purge();  // no runtime folder: nothing at all
  wait_for_purge();
  test::write_file(e.models() + "/m/m.ckpt", "w");
  run_startup_purge();
  wait_for_purge();
  // Removed before lines and m go out of scope, because the sink holds references to both.
  set_log_sink(nullptr);
  EXPECT_FALSE(fs::exists(e.models()));
  ASSERT_EQ(lines.size(), 1u);
  // The single byte deleted rounds to 0.00. One line in total also shows that the first run,
  // without a folder, logged nothing.
  EXPECT_EQ(lines[0], "[local-sep] purge: " + e.models() + " supprimé (0.00 Go)");
}

}  // namespace
}  // namespace vm::local_separation
