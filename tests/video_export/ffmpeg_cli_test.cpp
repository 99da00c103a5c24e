// A whole export driven by a velmaris-cli run file, as the interface drives it: the raw-body
// commands take their bodies from files ("bodyFile").
#include <gtest/gtest.h>

#include "../cli_run.hpp"
#include "support.hpp"

#ifdef VELMARIS_CLI_PATH

namespace vm::video_export {
namespace {

// Makes a small source clip and a band tile on disk, writes seven commands to a run file, has
// velmaris-cli play them, and compares the answers with the commands by position. The order is the
// one an export needs: start, band metadata, tiles, run. Two bad tiles sit between the good one
// and the render, which shows that a refused tile leaves the export usable.
TEST(FfmpegCliRun, DrivesAnExportWithRawBodiesFromFiles) {
  test::TempDir dir;
  const std::string tile = dir.sub("tile.bin"), short_tile = dir.sub("short.bin"), out = dir.sub("out.mp4");
  // The tile covers the whole 0 to 400 range of the metadata below: an 8-byte header and 400 × 20
  // × 4 bytes of pixels, 32008 in all.
  const std::vector<uint8_t> body = test::tile_body(0, 400, 20, {0, 255, 0, 255});
  test::write_file(tile, std::string(body.begin(), body.end()));
  // Five bytes end inside the 8-byte header, so the refusal concerns the header and not the
  // pixels.
  test::write_file(short_tile, std::string(body.begin(), body.begin() + 5));
  test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=1", "-c:v", "libx264", "-preset",
                    "ultrafast", dir.sub("in.mp4")});
  Json config = test::base_config(dir.sub("in.mp4"), out);
  config["fps"] = 10;
  config["totalFrames"] = 10;
  config["bandHeight"] = 20;
  const std::vector<Json> lines = {
      {{"cmd", "ffmpeg_ensure_ready"}},
      {{"cmd", "start_video_export"}, {"args", {{"config", config}}}},
      {{"cmd", "init_band_data"}, {"args", {{"metadata", test::band_metadata(20, 300, 0, 20, 0.5, 0, 400)}}}},
      {{"cmd", "append_band_tile"}, {"bodyFile", tile}},
      {{"cmd", "append_band_tile"}, {"bodyFile", short_tile}},
      {{"cmd", "append_band_tile"}, {"bodyFile", dir.sub("missing.bin")}},
      {{"cmd", "run_video_export"}},
  };
  const test::CliRun run =
      test::run_cli_file(VELMARIS_CLI_PATH, dir.sub("run.jsonl"), lines,
                         {{"XDG_DATA_HOME", dir.sub("data")}, {"XDG_CONFIG_HOME", dir.sub("config")},
                          {"XDG_CACHE_HOME", dir.sub("cache")}, {"TMPDIR", dir.path()}});
  const RunResult& r = run.result;
  const std::vector<Json>& answers = run.answers;
  ASSERT_TRUE(r.status) << "timed out";
  // Answers are read by index below, so a missing one has to stop the test here.
  ASSERT_EQ(answers.size(), lines.size()) << r.out;
  EXPECT_TRUE(answers[0].contains("ok")) << answers[0];
  EXPECT_EQ(answers[1], (Json{{"ok", nullptr}}));
  EXPECT_EQ(answers[3], (Json{{"ok", nullptr}}));
  EXPECT_EQ(answers[4], (Json{{"error", "En-tête de tuile manquant"}}));
  EXPECT_TRUE(answers[5].contains("error"));
  EXPECT_EQ(answers[6], (Json{{"ok", nullptr}})) << r.out;
  EXPECT_TRUE(test::exists(out));
  EXPECT_NE(r.out.find("\"event\":\"video-export-encoder\""), std::string::npos);
}

}  // namespace
}  // namespace vm::video_export

#endif
