// FFmpeg's "-progress" output turned into percentage events: which lines count, the 100-ms
// spacing on an injected clock, the final 100 %, and the runner's failure texts.
#include <gtest/gtest.h>

#include "audio_jobs/audio_separation/ffmpeg_run.hpp"
#include "support.hpp"

namespace vm::audio_separation {
namespace {

using test::SepApp;

TEST(Progress, OutTimeLinesAndPercentages) {
  struct Line {
    std::string text;
    std::optional<int64_t> us;
  };
  const Line lines[] = {
      {"out_time_us=1500000", 1'500'000}, {"  out_time_us= +42 ", 42}, {"out_time_us=-5", -5},
      {"out_time_us=N/A", std::nullopt},  {"out_time_us=", std::nullopt}, {"out_time_ms=1500000", std::nullopt},
      {"out_time_us=12x", std::nullopt},  {"out_time_us=++1", std::nullopt}, {"progress=end", std::nullopt},
  };
  for (const auto& l : lines) EXPECT_EQ(parse_out_time_us(l.text), l.us) << l.text;

  struct Pct {
    int64_t us;
    double total;
    uint32_t percent;
  };
  const Pct pcts[] = {{-5, 10, 0}, {0, 10, 0}, {4'999'999, 10, 49}, {5'000'000, 10, 50}, {99'000'000, 10, 100},
                      {1'000'000, 0, 0}, {1'000'000, -3, 0}, {1'000'000, NAN, 0}};
  for (const auto& p : pcts) EXPECT_EQ(progress_percent(p.us, p.total), p.percent) << p.us << " / " << p.total;
}

TEST(Progress, EventsAtMostEvery100MsThenAFinal100) {
  SepApp app(false);
  // A stand-in FFmpeg that prints its progress lines and ends well.
  const std::string fake = app.script("ffmpeg-progress",
                                      "printf 'out_time_us=N/A\\nout_time_us=1000000\\nout_time_us=2000000\\n"
                                      "out_time_us=N/A\\nout_time_us=3000000\\nout_time_us=-5\\n"
                                      "out_time_us=99000000\\nprogress=end\\n'\necho noise >&2\n");
  struct Case {
    std::chrono::milliseconds step;  // how far the clock moves at each reading
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      // Every reading admitted: N/A lines never count.
      {std::chrono::milliseconds(100), {10, 20, 30, 0, 100, 100}},
      // 50 ms apart: every other line is held back; the first is not sooner than 100 ms.
      {std::chrono::milliseconds(50), {20, 0, 100}},
      {std::chrono::milliseconds(99), {20, 0, 100}},
  };
  for (const auto& c : cases) {
    auto t = std::chrono::steady_clock::time_point{};
    auto clock = [&t, step = c.step] { return std::exchange(t, t + step); };
    host::EventBus bus;
    test::Captured seen;
    seen.attach(bus);
    run_ffmpeg_with_progress(fake, {"-progress", "pipe:1"}, bus, "separation://extract-progress", 10, clock);
    EXPECT_EQ(seen.percents("separation://extract-progress"), c.expected) << c.step.count();
  }
}

TEST(Progress, RefusedEventNameEmitsNothingAndFailuresCarryTheWholeErrorOutput) {
  SepApp app(false);
  const std::string ok = app.script("ffmpeg-ok", "echo out_time_us=5000000\n");
  host::EventBus bus;
  test::Captured seen;
  seen.attach(bus);
  EXPECT_NO_THROW(run_ffmpeg_with_progress(ok, {}, bus, "bad name!", 10));
  EXPECT_EQ(seen.size(), 0u);

  const std::string failing = app.script("ffmpeg-fails", "echo out_time_us=1 ; printf 'one\\ntwo\\n' >&2; exit 3\n");
  try {
    run_ffmpeg_with_progress(failing, {}, bus, "center-cut://progress", 10);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "ffmpeg exit exit status: 3: one\ntwo\n");
  }
  EXPECT_TRUE(seen.percents("center-cut://progress").empty() || seen.percents("center-cut://progress").back() != 100);
  try {
    run_ffmpeg_with_progress(app.dir.sub("no-such-ffmpeg"), {}, bus, "x", 10);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ffmpeg spawn: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace vm::audio_separation
