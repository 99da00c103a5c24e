// Peak extraction: tile sizes and peak values against FFmpeg's own PCM, the voice subtraction,
// the edge cases of the reduction, and the outcomes of failed, cancelled and undecodable runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engines/ffmpeg/setup.hpp"
#include "media/waveform/base64.hpp"
#include "media/waveform/waveform_peaks.hpp"
#include "support.hpp"

namespace vm::waveform {
namespace {

// Turns a tile's base64 back into floats. A decoding failure is recorded without ending the test,
// so the code after it must cope with absent bytes and returns an empty vector. The bytes are
// copied because they need not be aligned for float, and they are read in host order, which has to
// be little-endian to match the encoding.
std::vector<float> decode_peaks(const std::string& b64) {
  std::string err;
  auto bytes = base64_decode(b64, err);
  EXPECT_TRUE(bytes) << err;
  std::vector<float> out(bytes ? bytes->size() / 4 : 0);
  if (bytes) std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

// A running application with the waveform commands, their state and the FFmpeg paths. A non-empty
// ffmpeg_path replaces only the ffmpeg program, which lets a test run a script with a fixed output
// in its place; the other paths stay those of the system.
struct App {
  host::AppContext app{1, 1};
  std::shared_ptr<FfmpegState> ffmpeg = std::make_shared<FfmpegState>();
  test::EventLog events{app};
  App(const std::string& ffmpeg_path = "") {
    register_waveform_commands(app.commands());
    manage_waveform_state(app.states());
    app.states().manage(ffmpeg);
    FfmpegPaths p = test::system_ffmpeg();
    if (!ffmpeg_path.empty()) p.ffmpeg = ffmpeg_path;
    ffmpeg->store(p);
  }
  // Returns the job id as soon as the command answers, while the job may still be running. A
  // refused request throws, so tests that expect a refusal use test::call directly. The secondary
  // key is left out altogether when there is none.
  std::string start(const std::string& source, double tile, uint32_t pps, Json secondary = Json()) {
    Json args = {{"sourcePath", source}, {"tileDurationSec", tile}, {"peaksPerSec", pps}};
    if (!secondary.is_null()) args["secondarySourcePath"] = secondary;
    host::Answer a = test::call(app, "proxy_start_waveform_extraction", {{"args", args}});
    if (!a.ok) throw std::runtime_error(test::error_text(a));
    return a.value.get<std::string>();
  }
  // The job's last event ("waveform:complete" or "waveform:error").
  host::Event end_of(const std::string& id) {
    return events.wait_for([&](const host::Event& e) {
      return (e.name == "waveform:complete" || e.name == "waveform:error") && e.payload["jobId"] == id;
    });
  }
  // Collects the tiles logged so far, so call it after end_of, when the job sends no more. The
  // index check requires tiles to arrive in order from 0 without gaps; events of other jobs in the
  // same App are skipped.
  std::vector<std::vector<float>> tiles_of(const std::string& id) {
    std::vector<std::vector<float>> out;
    for (auto& e : events.named("waveform:tile"))
      if (e.payload["jobId"] == id) {
        EXPECT_EQ(e.payload["tileIndex"].get<uint32_t>(), out.size());
        out.push_back(decode_peaks(e.payload["peaksB64"]));
      }
    return out;
  }
  // Tests read this right after the job's last event and expect 0, so a job has to leave the table
  // before it sends that event.
  size_t table_size() { return app.states().try_get<WaveformState>()->jobs.lock()->size(); }
};

// Independent reference of one tile's peaks, in double precision.
std::vector<double> reference_peaks(const std::vector<int16_t>& s, size_t from, size_t n, uint32_t pps) {
  // The number of peaks is rounded up: 10000 samples at 7 peaks per second give 8.75, so 9 peaks
  // of 10000 / 9 = 1111 samples. The one sample beyond 9 * 1111 belongs to no bin.
  size_t count = static_cast<size_t>(std::ceil(n / 8000.0 * pps));
  if (count == 0) count = 1;
  // With fewer samples than peaks the division gives 0, and a bin of no samples could not advance;
  // the minimum of 1 leaves the surplus peaks at 0.
  size_t bin = std::max<size_t>(1, n / count);
  std::vector<double> out(count, 0.0);
  for (size_t j = 0; j < count && j * bin < n; ++j) {
    double sum = 0, peak = 0;
    size_t end = std::min((j + 1) * bin, n);
    for (size_t i = j * bin; i < end; ++i) {
      double v = s[from + i] / 32768.0;
      sum += v * v;
      peak = std::max(peak, std::fabs(v));
    }
    // A peak is 0.3 of the root mean square plus 0.7 of the largest magnitude. The mean divides by
    // the samples really in the bin, as the last one may be short.
    out[j] = std::sqrt(sum / double(end - j * bin)) * 0.3 + peak * 0.7;
  }
  return out;
}

// 95 s at 8000 samples per second are 760000 samples: three tiles of 240000 and a rest of 40000.
// At 500 peaks per second that is 15000 peaks per full tile and 5 * 500 = 2500 for the rest, 16
// samples to a peak in both.
TEST(FfmpegWaveform, NinetyFiveSecondsGiveThreeFullTilesAndAQuarterTile) {
  test::TempDir tmp;
  const std::string wav = tmp.sub("sine.wav");
  test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=95:sample_rate=8000", "-ac", "1", "-c:a", "pcm_s16le", wav});
  // FFmpeg's own PCM of the same decode, the reference.
  const std::string raw = tmp.sub("sine.raw");
  test::run_ffmpeg({"-i", wav, "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-acodec", "pcm_s16le", raw});
  const std::string pcm = test::read_file(raw);
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  ASSERT_EQ(samples.size(), 760000u);

  App a;
  const std::string id = a.start(wav, 30, 500);
  EXPECT_EQ(id.rfind("wf-", 0), 0u);
  EXPECT_EQ(a.end_of(id).name, "waveform:complete");
  auto tiles = a.tiles_of(id);
  ASSERT_EQ(tiles.size(), 4u);
  const size_t sizes[] = {15000, 15000, 15000, 2500};
  for (size_t t = 0; t < 4; ++t) {
    ASSERT_EQ(tiles[t].size(), sizes[t]);
    const size_t n = t < 3 ? 240000 : 40000;
    const auto ref = reference_peaks(samples, t * 240000, n, 500);
    // The tolerance covers the difference between stored floats and the reference in double.
    // ASSERT stops at the first wrong peak and so avoids thousands of messages.
    for (size_t j = 0; j < ref.size(); ++j) ASSERT_NEAR(tiles[t][j], ref[j], 1e-5) << "tile " << t << " peak " << j;
  }
  // With a maximum near 0.125 and a root mean square near 0.088, a peak is about 0.7 * 0.125 + 0.3
  // * 0.088 = 0.114. This rules out a match between two silent signals.
  EXPECT_GT(tiles[0][10], 0.1f);  // lavfi sine: amplitude 1/8
  EXPECT_EQ(a.table_size(), 0u);

  // The file minus itself: the voice of a file that is all accompaniment is silence.
  const std::string voice = a.start(wav, 30, 500, wav);
  EXPECT_EQ(a.end_of(voice).name, "waveform:complete");
  for (auto& tile : a.tiles_of(voice))
    for (float p : tile) ASSERT_LT(p, 1e-3f);
}

// Events and cancel requests are matched to a job by its id alone, so two jobs sharing one would
// be mixed up.
TEST(FfmpegWaveform, JobIdsNeverRepeat) {
  const std::string a = next_waveform_job_id(), b = next_waveform_job_id();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("wf-", 0), 0u);
}

TEST(Waveform, PeakReductionEdges) {
  // One sample of 0.5: one peak, 0.3|s| + 0.7|s|.
  const unsigned char one[] = {0x00, 0x40};
  auto p = compute_tile_peaks(one, 1, 500);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  // peaksPerSec 0: one peak over all samples.
  std::vector<unsigned char> ramp(2 * 100);
  // Only the high byte of the last sample is set, giving 99 zeros and one 0.5. The mean square is
  // 0.25 / 100, its root 0.05, and the single peak 0.3 * 0.05 + 0.7 * 0.5 = 0.365.
  for (int i = 0; i < 100; ++i) ramp[2 * i + 1] = static_cast<unsigned char>(i == 99 ? 0x40 : 0);
  p = compute_tile_peaks(ramp.data(), 100, 0);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NEAR(p[0], 0.3 * std::sqrt(0.25 / 100) + 0.7 * 0.5, 1e-6);
  // More peaks than samples: the bins past the last sample are 0.
  p = compute_tile_peaks(one, 1, 16000);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_EQ(p[1], 0.0f);
  // Tile sizes.
  EXPECT_EQ(samples_per_tile(30), 240000u);
  // Zero, negative and NaN durations all give 0 samples, which callers can treat as nothing to do.
  // A product too large for 64 bits is held at the maximum, since converting such a double
  // directly would be undefined.
  EXPECT_EQ(samples_per_tile(0), 0u);
  EXPECT_EQ(samples_per_tile(-1), 0u);
  EXPECT_EQ(samples_per_tile(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(samples_per_tile(1e30), UINT64_MAX);
  EXPECT_EQ(encode_peaks_b64({0.5f, 1.0f}), "AAAAPwAAgD8=");
}

TEST(FfmpegWaveform, FakeOutputsEndAsTheyShould) {
  test::TempDir tmp;
  const std::string src = tmp.sub("in.wav");
  // The content does not matter because the script ignores its input, but the file must exist or
  // the request is refused.
  test::write_file(src, "x");
  // Three bytes: one sample of 0.5 and an odd byte that is ignored.
  App odd(test::fake_ffmpeg(tmp, "odd.sh", R"(printf '\000\100\001')"));
  std::string id = odd.start(src, 30, 500);
  EXPECT_EQ(odd.end_of(id).name, "waveform:complete");
  auto tiles = odd.tiles_of(id);
  ASSERT_EQ(tiles.size(), 1u);
  ASSERT_EQ(tiles[0].size(), 1u);
  EXPECT_FLOAT_EQ(tiles[0][0], 0.5f);

  // Durations that give no samples per tile: complete at once, no tile.
  for (double d : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    id = odd.start(src, d, 500);
    EXPECT_EQ(odd.end_of(id).name, "waveform:complete") << d;
    EXPECT_TRUE(odd.tiles_of(id).empty());
  }

  // Too large a tile is refused before FFmpeg starts.
  const std::string marker = tmp.sub("started");
  // The script's only effect is to create the marker, so its absence at the end shows that none of
  // the refused requests launched it.
  App big(test::fake_ffmpeg(tmp, "mark.sh", "touch '" + marker + "'"));
  // The two requests exceed different sizes. One million seconds need 8e9 samples, though only a
  // million peaks; one second at 4e9 peaks per second has just 8000 samples but 4e9 floats to
  // store. Each must be refused by itself.
  EXPECT_EQ(test::error_text(test::call(big.app, "proxy_start_waveform_extraction",
                                        {{"args", {{"sourcePath", src}, {"tileDurationSec", 1e6}, {"peaksPerSec", 1}}}})),
            "tile too large");
  EXPECT_EQ(test::error_text(test::call(big.app, "proxy_start_waveform_extraction",
                                        {{"args", {{"sourcePath", src}, {"tileDurationSec", 1}, {"peaksPerSec", 4000000000u}}}})),
            "tile too large");
  EXPECT_FALSE(test::exists(marker));

  // Both the main and the secondary path are checked before a job starts, and the message names
  // the one that is missing.
  EXPECT_EQ(test::error_text(test::call(big.app, "proxy_start_waveform_extraction",
                                        {{"args", {{"sourcePath", tmp.sub("none.wav")}, {"tileDurationSec", 1}, {"peaksPerSec", 1}}}})),
            "source file not found: " + tmp.sub("none.wav"));
  EXPECT_EQ(test::error_text(test::call(big.app, "proxy_start_waveform_extraction",
                                        {{"args", {{"sourcePath", src}, {"secondarySourcePath", tmp.sub("no2.wav")},
                                                   {"tileDurationSec", 1}, {"peaksPerSec", 1}}}})),
            "source file not found: " + tmp.sub("no2.wav"));
  // Cancelling an unknown id succeeds, so a caller need not care whether the job has already
  // ended.
  EXPECT_TRUE(test::call(big.app, "proxy_cancel_waveform_extraction", {{"jobId", "wf-unknown"}}).ok);
}

TEST(FfmpegWaveform, FailedExitAfterTwoTilesIsAnError) {
  test::TempDir tmp;
  const std::string src = tmp.sub("in.wav");
  test::write_file(src, "x");
  const std::string pidfile = tmp.sub("pid");
  // One second is 8000 samples of 2 bytes, so 32000 bytes fill exactly two tiles. The script then
  // fails, and its exit status can only be known after those tiles are complete.
  App a(test::fake_ffmpeg(tmp, "fail.sh",
                          "echo $$ > '" + pidfile + "'\nhead -c 32000 /dev/zero\necho 'Conversion failed!' >&2\nexit 1"));
  const std::string id = a.start(src, 1, 10);
  host::Event end = a.end_of(id);
  EXPECT_EQ(end.name, "waveform:error");
  // The message joins the exit status and what the program wrote to stderr, with a line break
  // between them.
  EXPECT_EQ(end.payload["message"], "ffmpeg exited with exit status: 1\nConversion failed!");
  // Tiles sent before the failure stay in the log; only the last event tells the listener that the
  // run is incomplete.
  EXPECT_EQ(a.tiles_of(id).size(), 2u);
  // The child must be gone, not merely signalled, by the time the error event arrives.
  EXPECT_FALSE(test::process_exists(std::stoi(test::read_file(pidfile))));
  EXPECT_EQ(a.table_size(), 0u);
}

TEST(FfmpegWaveform, CancelMidTileSendsNoPartialTile) {
  test::TempDir tmp;
  const std::string src = tmp.sub("in.wav");
  test::write_file(src, "x");
  const std::string pidfile = tmp.sub("pid");
  // 16000 bytes are one second of a 30-second tile, leaving it partly filled. exec makes sleep
  // take over the shell's process id, so the id in the file is that of the process that has to
  // die.
  App a(test::fake_ffmpeg(tmp, "slow.sh", "echo $$ > '" + pidfile + "'\nhead -c 16000 /dev/zero\nexec sleep 30"));
  const std::string id = a.start(src, 30, 10);
  // Waits up to 100 * 20 ms for the script to start. It writes its id before the samples, so the
  // further 100 ms give those samples time to arrive; an earlier cancel would find no partial
  // tile.
  for (int i = 0; i < 100 && !test::exists(pidfile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(test::call(a.app, "proxy_cancel_waveform_extraction", {{"jobId", id}}).ok);
  host::Event end = a.end_of(id);
  EXPECT_EQ(end.name, "waveform:error");
  // Only the start is compared; what follows the line break is left open.
  EXPECT_EQ(end.payload["message"].get<std::string>().rfind("cancelled\n", 0), 0u);
  // A run that ends normally does send its short last tile, as the 95-second test shows, so a
  // cancelled job must drop the one it has begun.
  EXPECT_TRUE(a.tiles_of(id).empty());
  EXPECT_FALSE(test::process_exists(std::stoi(test::read_file(pidfile))));
  EXPECT_EQ(a.table_size(), 0u);
}

TEST(FfmpegWaveform, UndecodableSourcesAreErrorsAndSoundlessVideosHaveNoTile) {
  test::TempDir tmp;
  const std::string text = tmp.sub("notes.wav");
  test::write_file(text, "this is not audio at all\n");
  const std::string video = tmp.sub("video.mp4");
  test::run_ffmpeg(test::cat({test::video_src(), {"-c:v", "mpeg4", video}}));
  const std::string sound = tmp.sub("sound.wav");
  test::run_ffmpeg(test::cat({test::audio_src(), {sound}}));
  App a;
  struct Case {
    std::string source;
    Json secondary;
    bool completes;
  };
  // No case yields any tile, so the last event alone separates a source that cannot be decoded
  // from one that has no sound. The two mixed cases swap the same files to show that a missing
  // sound track is judged by which input it is in.
  const std::vector<Case> cases = {
      {text, Json(), false},
      {video, Json(), true},      // nothing to draw: done, no tile
      {video, sound, true},       // the voice of a soundless video: the same
      {sound, video, false},      // an accompaniment without sound is a fault of the request
  };
  for (const auto& c : cases) {
    const std::string id = a.start(c.source, 30, 10, c.secondary);
    host::Event end = a.end_of(id);
    EXPECT_EQ(end.name, c.completes ? "waveform:complete" : "waveform:error") << c.source << " " << c.secondary;
    if (!c.completes) {
      // The status number is left out of the comparison, as it is FFmpeg's own choice.
      EXPECT_EQ(end.payload["message"].get<std::string>().rfind("ffmpeg exited with exit status: ", 0), 0u)
          << end.payload.dump();
    }
    EXPECT_TRUE(a.tiles_of(id).empty());
  }
  EXPECT_EQ(a.table_size(), 0u);
}

}  // namespace
}  // namespace vm::waveform
