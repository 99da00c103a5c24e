// Chunked exports: the chunk folder, the join (paths checked, cancel), and the clean-up guard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.hpp"
#include "export/video_export/chunks.hpp"

namespace vm::video_export {
namespace {

TEST(ChunkNames, PaddedToThreeDigits) {
  EXPECT_EQ(chunk_file_name(0), "chunk_000.mp4");
  EXPECT_EQ(chunk_file_name(999), "chunk_999.mp4");
  // Three digits are a minimum: a fourth is added and nothing is cut off.
  EXPECT_EQ(chunk_file_name(1000), "chunk_1000.mp4");
  // Inside single quotes an apostrophe cannot be escaped, so the quote is closed, an escaped
  // apostrophe follows, and the quote opens again.
  EXPECT_EQ(concat_list_line("/tmp/l'a.mp4"), "file '/tmp/l'\\''a.mp4'\n");
}

class Chunks : public ::testing::Test {
 protected:
  test::PrivateTemp temp;
  test::ExportApp app;

  // Calls the real command and unpacks its answer. It uses EXPECT because ASSERT macros only work
  // in functions that return void.
  ChunkDirInfo prepare(uint32_t n) {
    const host::Answer a = app.call("prepare_chunk_dir", {{"chunkCount", n}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    ChunkDirInfo info;
    info.dir = a.value["dir"].get<std::string>();
    for (auto& p : a.value["paths"]) info.paths.push_back(p.get<std::string>());
    return info;
  }
};

TEST_F(Chunks, PrepareMakesOnePrivateFolderPerCall) {
  EXPECT_EQ(app.error("prepare_chunk_dir", {{"chunkCount", 0}}), "chunk_count doit être > 0");
  const ChunkDirInfo a = prepare(3), b = prepare(1);
  EXPECT_NE(a.dir, b.dir);
  EXPECT_EQ(a.paths, (std::vector<std::string>{a.dir + "/chunk_000.mp4", a.dir + "/chunk_001.mp4", a.dir + "/chunk_002.mp4"}));
  struct stat st {};
  ASSERT_EQ(::stat(a.dir.c_str(), &st), 0);
  // The folder is open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // It lies directly in the temporary folder and carries the prefix that the clean-up and the join
  // look for.
  EXPECT_EQ(std::filesystem::path(a.dir).parent_path(), temp.path());
  EXPECT_EQ(std::filesystem::path(a.dir).filename().string().rfind("velmaris-chunks-", 0), 0u);
}

TEST_F(Chunks, CleanupDeletesOnlyTheBackEndsOwnFolders) {
  // One chunk is written into the folder, so its deletion has to take content along.
  const ChunkDirInfo info = prepare(2);
  test::write_file(info.paths[0], "x");
  const std::string share = temp.path() + "/velmaris-share-p1-123";
  std::filesystem::create_directories(share);
  // The name is right, but the folder lies one level too deep.
  const std::string nested = temp.path() + "/sub/velmaris-chunks-1";
  std::filesystem::create_directories(nested);
  test::TempDir elsewhere;
  // A link with a fitting name that points to a folder elsewhere; following it would delete that
  // folder.
  const std::string link = temp.path() + "/velmaris-chunks-link";
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), link.c_str()), 0);
  const std::string file = temp.path() + "/velmaris-chunks-file";
  test::write_file(file, "x");
  const std::string home = getenv("HOME") ? getenv("HOME") : "/root";
  for (const std::string& refused : {nested, link, file, home})
    EXPECT_EQ(app.error("cleanup_chunk_dir", {{"dir", refused}}), "Chemin refusé : " + refused) << refused;
  EXPECT_TRUE(test::exists(nested) && test::exists(elsewhere.path()) && test::exists(file));
  // An empty path or a folder already gone is a success, so the clean-up can be repeated.
  EXPECT_EQ(app.error("cleanup_chunk_dir", {{"dir", ""}}), "");
  EXPECT_EQ(app.error("cleanup_chunk_dir", {{"dir", temp.path() + "/velmaris-chunks-gone"}}), "");
  EXPECT_EQ(app.error("cleanup_chunk_dir", {{"dir", info.dir}}), "");
  EXPECT_EQ(app.error("cleanup_chunk_dir", {{"dir", share}}), "");
  EXPECT_FALSE(test::exists(info.dir));
  EXPECT_FALSE(test::exists(share));
}

TEST_F(Chunks, JoinRefusesPathsOutsideAChunkFolderOrWithControlCharacters) {
  const ChunkDirInfo info = prepare(1);
  const std::string out = temp.path() + "/out.mp4";
  // A line break would end this path's line in the join list and start another file entry. The
  // closing quote is left off because the list line adds its own.
  const std::string feed = info.dir + "/a.mp4\nfile '/etc/passwd";
  const std::string outside = temp.path() + "/chunk_000.mp4";
  const std::string nested = temp.path() + "/x/velmaris-chunks-1/chunk_000.mp4";
  std::filesystem::create_directories(temp.path() + "/x/velmaris-chunks-1");
  // Each bad path is paired with a good one, so one bad entry is enough to refuse the whole join.
  for (const std::string& bad : {feed, outside, nested, std::string("relative/chunk.mp4")})
    EXPECT_EQ(app.error("concat_video_chunks", {{"chunkPaths", {info.paths[0], bad}}, {"outputPath", out}}),
              "Chemin refusé : " + bad);
  EXPECT_EQ(app.error("concat_video_chunks", {{"chunkPaths", Json::array()}, {"outputPath", out}}),
            "Aucun chunk à concaténer");
  EXPECT_FALSE(test::exists(out));
  // The refusal comes before the folder for the join list is made.
  EXPECT_TRUE(temp.names_with("velmaris-concat-").empty());
}

TEST_F(Chunks, FfmpegJoinsThreeChunksAndRefusesWhileAnExportIsPending) {
  const ChunkDirInfo info = prepare(3);
  for (const auto& p : info.paths)
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v", "libx264", "-preset",
                      "ultrafast", p});
  const std::string out = temp.path() + "/joined.mp4";
  Json paths(info.paths);
  // A pending export blocks the join even though it has not been run; cancelling it frees the
  // slot.
  ASSERT_EQ(app.error("start_video_export", {{"config", test::base_config("/in.mp4", out)}}), "");
  EXPECT_EQ(app.error("concat_video_chunks", {{"chunkPaths", paths}, {"outputPath", out}}), "Un export est deja en cours");
  ASSERT_EQ(app.error("cancel_video_export"), "");
  // The join clears the cancel flag a finished job left set.
  EXPECT_EQ(app.error("concat_video_chunks", {{"chunkPaths", paths}, {"outputPath", out}}), "");
  // Counts decoded frames: three chunks of one second at 10 frames per second must give 30, so
  // none is lost at the seams.
  SpawnOptions o;
  o.argv = {test::system_ffmpeg().ffprobe, "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
            "csv=p=0", out};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(60));
  EXPECT_EQ(r.out, "30\n");
  EXPECT_TRUE(temp.names_with("velmaris-concat-").empty());
  EXPECT_TRUE(temp.names_with("velmaris-video-").empty());
  EXPECT_TRUE(test::exists(info.paths[0]));  // the chunks stay until the clean-up
}

TEST_F(Chunks, ACancelDuringTheJoinAnswersCancelledWithoutADestination) {
  const std::string script = temp.path() + "/slow-ffmpeg";
  // exec replaces the shell with sleep, so stopping the process leaves no child behind that still
  // holds the error output open.
  test::write_file(script, "#!/bin/sh\necho started >&2\nexec sleep 60\n");
  ::chmod(script.c_str(), 0755);
  // FFprobe stays the machine's own; only FFmpeg is replaced.
  FfmpegPaths p = test::system_ffmpeg();
  p.ffmpeg = script;
  app.app.states().try_get<FfmpegState>()->store(p);
  const ChunkDirInfo info = prepare(1);
  const std::string out = temp.path() + "/never.mp4";
  auto joining = app.start("concat_video_chunks", {{"chunkPaths", {info.paths[0]}}, {"outputPath", out}});
  // Wait until the join runs (its list folder exists), then cancel.
  for (int i = 0; i < 6000 && temp.names_with("velmaris-concat-").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A running join occupies the same slot as an export, so neither can start while the other is
  // active.
  EXPECT_EQ(app.error("start_video_export", {{"config", test::base_config("/in.mp4", out)}}), "Un export est deja en cours");
  EXPECT_EQ(app.error("cancel_video_export"), "");
  // The answer arrives once the join has ended, so the checks for leftovers cannot run too early.
  const host::Answer a = joining.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "cancelled");
  EXPECT_FALSE(test::exists(out));
  EXPECT_TRUE(temp.names_with("velmaris-concat-").empty());
  EXPECT_TRUE(temp.names_with("velmaris-video-").empty());
}

TEST_F(Chunks, AFailingJoinReportsItsLastTwentyLines) {
  const std::string script = temp.path() + "/bad-ffmpeg";
  // Writes 30 numbered lines to the error output and exits with 3, a code that the message must
  // repeat.
  test::write_file(script, "#!/bin/sh\ni=1; while [ $i -le 30 ]; do echo \"ligne $i\" >&2; i=$((i+1)); done; exit 3\n");
  ::chmod(script.c_str(), 0755);
  FfmpegPaths p = test::system_ffmpeg();
  p.ffmpeg = script;
  app.app.states().try_get<FfmpegState>()->store(p);
  const ChunkDirInfo info = prepare(1);
  std::string tail;
  for (int i = 11; i <= 30; ++i) tail += (i > 11 ? "\n" : "") + std::string("ligne ") + std::to_string(i);
  EXPECT_EQ(app.error("concat_video_chunks", {{"chunkPaths", {info.paths[0]}}, {"outputPath", temp.path() + "/o.mp4"}}),
            "FFmpeg concat a échoué (code Some(3))\n--- stderr ---\n" + tail);
  // A failed join must also remove its staged output.
  EXPECT_TRUE(temp.names_with("velmaris-video-").empty());
}

}  // namespace
}  // namespace vm::video_export
