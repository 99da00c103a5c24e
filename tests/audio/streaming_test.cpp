// The decode-ahead window: memory bounds, loops, envelopes, carrying decoders over, and polls
// against real FFmpeg decoders of short sine fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "mixing_support.hpp"
#include "velmaris/audio/streaming.hpp"

namespace vm::audio {
namespace {

using namespace std::chrono_literals;
constexpr uint32_t kRate = 48000;

LocalSource local(uint32_t id, const std::filesystem::path& file) {
  LocalSource s;
  s.input = MediaInput::local(file);
  s.source = id;
  return s;
}

// `count` sources of `length` frames starting at `start + i * stagger`.
std::pair<MixPlan, std::vector<LocalSource>> layout(size_t count, uint64_t length, uint64_t end,
                                                    uint64_t stagger = 0, uint64_t start = 0) {
  const auto file = testing::sine_fixture(440, 1.0);
  MixPlan plan;
  plan.end = end;
  plan.rate = kRate;
  std::vector<LocalSource> sources;
  for (size_t i = 0; i < count; ++i) {
    MixSource m;
    m.source = static_cast<uint32_t>(i);
    m.start = start + i * stagger;
    m.length = length;
    plan.sources.push_back(m);
    sources.push_back(local(static_cast<uint32_t>(i), file));
  }
  return {plan, sources};
}

std::string create_error(size_t count, uint64_t length, uint64_t end, uint64_t stagger = 0) {
  auto [plan, sources] = layout(count, length, end, stagger);
  auto w = WindowDecoder::create(plan, sources, 16384, 1.0);
  return w.ok() ? "" : w.error().message;
}

TEST(Window, MemoryBounds) {
  // Long sources: (112,384 + 48,000) × 8 bytes each; 15 fit, 16 do not.
  EXPECT_EQ(create_error(15, 10 * kRate, 10 * kRate), "");
  EXPECT_EQ(create_error(16, 10 * kRate, 10 * kRate), kTooManyForMemory);
  // Short sources are bounded by their count: 1,544,192 bytes each within 32 MiB.
  EXPECT_EQ(create_error(21, 100, 10 * kRate), "");
  EXPECT_EQ(create_error(22, 100, 10 * kRate), kTooManySimultaneous);
  // The same sixteen sources one after another fit.
  EXPECT_EQ(create_error(16, kRate, 40 * kRate, 3 * kRate), "");
  // A source whose first counted position equals another's end is not counted with it.
  {
    const uint64_t span = 16384 + 2 * kRate;
    auto [plan, sources] = layout(2, kRate, 20 * kRate);
    plan.sources[1].start = kRate + (span - 1);
    EXPECT_TRUE(WindowDecoder::create(plan, sources, 16384, 1.0).ok());
  }
  auto [plan, sources] = layout(2, 100, kRate);
  sources.pop_back();
  EXPECT_EQ(WindowDecoder::create(plan, sources, 16384, 1.0).error().message,
            "Les médias du plan de lecture sont incomplets.");
  auto [p2, s2] = layout(1, 100, kRate);
  s2[0].input = MediaInput::local("/nonexistent.wav");
  EXPECT_EQ(WindowDecoder::create(p2, s2, 16384, 1.0).error().message, kLocalMediaMissing);
  EXPECT_EQ(WindowDecoder::create(p2, s2, 16384, 5.0).error().message, kInvalidDecode);
}

TEST(Window, LoopsAndEnvelopes) {
  auto [plan, sources] = layout(1, 10 * kRate, 10 * kRate);
  auto w = *WindowDecoder::create(plan, sources, 16384, 1.0);
  EXPECT_FALSE(w.set_loop(std::pair{uint64_t{5}, uint64_t{5}}));
  EXPECT_FALSE(w.set_loop(std::pair{uint64_t{0}, 11 * uint64_t{kRate}}));
  EXPECT_FALSE(w.loop());
  EXPECT_TRUE(w.set_loop(std::pair{uint64_t{kRate}, 3 * uint64_t{kRate}}));
  EXPECT_TRUE(w.loop());
  auto sp = w.spans(2 * kRate + kRate / 2);
  EXPECT_TRUE(sp.wraps);
  EXPECT_EQ(sp.direct_end, 3u * kRate);
  EXPECT_EQ(sp.wrap_start, 1u * kRate);
  EXPECT_FALSE(w.set_loop(std::nullopt));

  // Fifteen long sources fit a short loop's head and tail, sixteen do not.
  auto [p15, s15] = layout(15, 10 * kRate, 10 * kRate);
  auto w15 = *WindowDecoder::create(p15, s15, 16384, 1.0);
  EXPECT_TRUE(w15.loop_fits(kRate, kRate * 3 / 2));
  EXPECT_FALSE(w15.loop_fits(kRate, 8 * kRate));  // head and tail both full: twice the audio

  auto env = [](std::vector<EnvPoint> p) { return std::make_shared<const std::vector<EnvPoint>>(std::move(p)); };
  EXPECT_EQ(w.set_envelope(0, env({{0, 4.5f}})).error().message, "Enveloppe audio invalide.");
  EXPECT_EQ(w.set_envelope(0, env({{2, 1}, {1, 1}})).error().message, "Enveloppe audio invalide.");
  EXPECT_EQ(w.set_envelope(0, env(std::vector<EnvPoint>(65537))).error().message, "Enveloppe audio invalide.");
  EXPECT_EQ(w.set_envelope(3, nullptr).error().message, "Source audio inconnue.");
  EXPECT_TRUE(w.set_envelope(0, env({{0, 0.5f}})).ok());
}

// Polls until a render comes; fails the test on an error.
std::optional<PreparedRender> poll_until(WindowDecoder& w, uint64_t from, uint64_t ahead = UINT64_MAX,
                                         const std::string& ffmpeg = testing::ffmpeg_path(), size_t late_below = 0) {
  std::atomic<bool> cancel{false};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = w.poll(from, ahead, 1ms, cancel, ffmpeg, late_below);
    if (!r) {
      ADD_FAILURE() << r.error().message;
      return std::nullopt;
    }
    if (*r) return std::move(*r);
  }
  ADD_FAILURE() << "no render";
  return std::nullopt;
}

TEST(Window, PreparesRendersFromDecoders) {
  const auto file = testing::sine_fixture(440, 1.0);
  MixPlan plan;
  plan.end = 4 * kRate;
  plan.rate = kRate;
  MixSource m;
  m.source = 7;
  m.start = kRate / 2;     // placed at 0.5 s
  m.offset = kRate / 4;    // from 0.25 s into the file
  m.length = 2 * kRate;    // longer than the file: it ends inside the window
  plan.sources.push_back(m);
  auto w = *WindowDecoder::create(plan, {local(7, file)}, 16384, 1.0);
  auto r = poll_until(w, 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(w.staged_complete());
  ASSERT_EQ(r->ends().size(), 1u);
  EXPECT_EQ(r->ends()[0].source, 7u);
  EXPECT_NEAR(static_cast<double>(r->ends()[0].end), kRate, 200);
  // The render plays the file's frame 0.25 s + t at timeline 0.5 s + t, then silence.
  std::vector<StereoFrame> out(4096);
  auto res = r->render(kRate / 2 + 1000, out.data(), 4096);
  ASSERT_TRUE(res.ok() && !res.starved);
  EXPECT_NEAR(out[0].left, testing::sine_value(440, kRate, kRate / 4 + 1000), 1e-3);
  res = r->render(kRate * 3 / 2 + 1000, out.data(), 4096);
  EXPECT_FALSE(res.starved);
  EXPECT_EQ(out[100].left, 0.0f);
  // Needs refresh only before the staged range or past its end with less than a second left.
  EXPECT_FALSE(w.needs_refresh(kRate));
}

// A loop longer than the decode-ahead window: near its end, the render prepared covers both the
// end and the loop's start, with the file's own samples (polled to readiness, so on any machine).
TEST(Window, ALoopLongerThanTheWindowIsPreparedAcrossItsWrap) {
  const auto file = testing::sine_fixture(440, 3.0);
  MixPlan plan;
  plan.end = 3 * kRate;
  plan.rate = kRate;
  MixSource m;
  m.source = 1;
  m.length = 3 * kRate;
  plan.sources.push_back(m);
  auto w = *WindowDecoder::create(plan, {local(1, file)}, 16384, 1.0);
  const uint64_t start = kRate / 10, end = kRate * 26 / 10;  // 2.5 s, beyond 16,384 frames + 2 s
  ASSERT_TRUE(w.set_loop(std::pair{start, end}));
  const uint64_t from = end - kRate / 2;
  auto sp = w.spans(from);
  ASSERT_TRUE(sp.wraps);
  EXPECT_EQ(sp.direct_end, end);
  EXPECT_EQ(sp.wrap_start, start);
  auto r = poll_until(w, from);
  ASSERT_TRUE(r);
  std::vector<StereoFrame> out(4096);
  for (uint64_t at : {from, end - 4096, start, start + kRate}) {
    SCOPED_TRACE(at);
    auto res = r->render(at, out.data(), 4096);
    ASSERT_TRUE(res.ok());
    EXPECT_FALSE(res.starved);
    EXPECT_NEAR(out[10].left, testing::sine_value(440, kRate, at + 10), 1e-3);
  }
}

TEST(Window, SourcesBeyondTheRequiredPartStayAudible) {
  // A primed render must only hold 14,656 frames, but it holds what the decoders gave beyond
  // that; a source that starts there must be mixed when the render plays on before the next one.
  const auto file = testing::sine_fixture(440, 1.0);
  MixPlan plan;
  plan.end = 4 * kRate;
  plan.rate = kRate;
  for (uint32_t i = 0; i < 2; ++i) {
    MixSource m;
    m.source = i;
    m.start = i == 0 ? 0 : 20000;
    m.length = i == 0 ? 14000 : kRate / 2;
    plan.sources.push_back(m);
  }
  auto w = *WindowDecoder::create(plan, {local(0, file), local(1, file)}, 16384, 1.0);
  ASSERT_TRUE(poll_until(w, 0));  // both sources decoded
  auto r = poll_until(w, 0, 14656);  // a primed render of the same window
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->covers(20000, 256));
  std::vector<StereoFrame> out(256);
  auto res = r->render(20000, out.data(), 256);
  ASSERT_TRUE(res.ok() && !res.starved);
  float peak = 0;
  for (const auto& f : out) peak = std::max(peak, std::fabs(f.left));
  EXPECT_GT(peak, 0.05f);
}

TEST(Window, KeepsOrRestartsDecodersOnSeek) {
  const auto file = testing::sine_fixture(440, 13.0);
  auto [plan, sources] = layout(1, 13 * kRate, 13 * kRate);
  sources[0].input = MediaInput::local(file);
  auto w = *WindowDecoder::create(plan, sources, 16384, 1.0);
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(poll_until(w, 0, kRate / 4));
  EXPECT_EQ(w.running_decoders(), 1u);
  // A new plan of the same media, other identifier: the decoder and its blocks carry over.
  MixPlan next = plan;
  next.sources[0].source = 9;
  auto carried = *WindowDecoder::create(next, {local(9, file)}, 16384, 1.0);
  carried.adopt(std::move(w));
  EXPECT_EQ(carried.running_decoders(), 1u);
  auto r = poll_until(carried, 0, kRate / 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pcm().blocks().front().source, 9u);
  EXPECT_EQ(r->pcm().generation(), 1u);
  // A different speed drops the old window whole.
  auto faster = *WindowDecoder::create(next, {local(9, file)}, 16384, 2.0);
  faster.adopt(std::move(carried));
  EXPECT_EQ(faster.running_decoders(), 0u);
  // Seeking far ahead restarts at the missing frame.
  auto far = poll_until(faster, 5 * kRate, kRate / 4);
  ASSERT_TRUE(far);
  std::vector<StereoFrame> out(256);
  ASSERT_TRUE(far->render(5 * kRate, out.data(), 256).ok());
  float peak = 0;
  for (const auto& f : out) peak = std::max(peak, std::fabs(f.left));
  EXPECT_GT(peak, 0.05f);
  EXPECT_EQ(faster.poll(14 * kRate, 1, 1ms, cancel, testing::ffmpeg_path()).error().message,
            "Position de lecture invalide.");
}

// Peak of each channel over one period rendered at `at`; nothing when the render starves.
std::optional<std::pair<float, float>> peaks(PreparedRender& r, uint64_t at) {
  std::vector<StereoFrame> out(256);
  const MixResult m = r.render(at, out.data(), out.size());
  if (!m.ok() || m.starved) return std::nullopt;
  std::pair<float, float> p{0, 0};
  for (const auto& f : out) p = {std::max(p.first, std::fabs(f.left)), std::max(p.second, std::fabs(f.right))};
  return p;
}

// Two sources over the whole plan: source 0 panned hard left, source 1 hard right.
MixPlan left_and_right(uint64_t end) {
  MixPlan plan;
  plan.end = end;
  plan.rate = kRate;
  for (uint32_t id : {0u, 1u}) {
    MixSource m;
    m.source = id;
    m.length = plan.end;
    m.pan = id == 0 ? -1.0f : 1.0f;
    plan.sources.push_back(m);
  }
  return plan;
}

// A source whose decoder has not delivered yet is left out of a render rather than holding the
// others back, and joins the next one; a seek within what is decoded needs no new decoder.
TEST(Window, LeavesOutLateSourcesAndReusesDecodedAudioAfterASeek) {
  testing::GatedFfmpeg ffmpeg("slow-source");
  const auto fast = testing::sine_fixture(440, 6.0);
  const auto slow = testing::sine_fixture(660, 6.0, kRate, "-slow-source");
  const MixPlan plan = left_and_right(6 * kRate);  // the fast one on the left, the slow one on the right
  auto w = *WindowDecoder::create(plan, {local(0, fast), local(1, slow)}, 16384, 1.0);
  const uint64_t prime = kRate * 3 / 10 + 256;

  auto first = poll_until(w, 0, prime, ffmpeg.path(), SIZE_MAX);
  ASSERT_TRUE(first);
  EXPECT_EQ(w.late(), std::vector<uint32_t>{1});
  EXPECT_FALSE(w.staged_complete());
  auto heard = peaks(*first, 0);
  ASSERT_TRUE(heard) << "a render leaving a source out must not wait for it";
  EXPECT_GT(heard->first, 0.05f);
  EXPECT_EQ(heard->second, 0.0f);

  ffmpeg.open();
  auto joined = poll_until(w, 0, prime, ffmpeg.path(), 1);
  ASSERT_TRUE(joined);
  EXPECT_TRUE(w.late().empty());
  heard = peaks(*joined, 0);
  ASSERT_TRUE(heard);
  EXPECT_GT(heard->second, 0.05f);

  // The whole window decoded, then a seek one second on (a new generation) with every new
  // decoder held back: the render comes from what the old window had decoded.
  ASSERT_TRUE(poll_until(w, 0, UINT64_MAX, ffmpeg.path()));
  ffmpeg.close();
  MixPlan next = plan;
  next.generation = 2;
  auto seeked = *WindowDecoder::create(next, {local(0, fast), local(1, slow)}, 16384, 1.0);
  seeked.adopt(std::move(w));
  auto again = poll_until(seeked, kRate, prime, ffmpeg.path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(seeked.late().empty());
  heard = peaks(*again, kRate);
  ASSERT_TRUE(heard);
  EXPECT_GT(heard->first, 0.05f);
  EXPECT_GT(heard->second, 0.05f);
  ffmpeg.open();
}

// How well one channel of a period rendered at `at` matches a fixture's sine placed at the same
// timeline frames: the normalised correlation, 1 when every sample sits where it belongs (one
// frame off at 660 Hz already gives 0.996); nothing when the render starves.
std::optional<double> placement(PreparedRender& r, uint64_t at, bool right, double freq) {
  std::vector<StereoFrame> out(1024);
  const MixResult m = r.render(at, out.data(), out.size());
  if (!m.ok() || m.starved) return std::nullopt;
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double x = right ? out[i].right : out[i].left;
    const double y = testing::sine_value(freq, kRate, at + i);
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// A source installed while another is not ready yet plays alone; the late one joins a later
// render, prepared from where the first one plays by then, on its own timeline frames.
TEST(Window, ALateSourceJoinsOnItsOwnFrames) {
  testing::GatedFfmpeg ffmpeg("late-joiner");
  const auto early = testing::sine_fixture(440, 6.0);
  const auto late = testing::sine_fixture(660, 6.0, kRate, "-late-joiner");
  const MixPlan plan = left_and_right(6 * kRate);  // the early one on the left, the late one on the right
  auto w = *WindowDecoder::create(plan, {local(0, early), local(1, late)}, 16384, 1.0);
  const uint64_t prime = kRate * 3 / 10 + 256;
  const uint64_t seek = 2 * kRate + 123;  // off any block boundary

  auto first = poll_until(w, seek, prime, ffmpeg.path(), SIZE_MAX);
  ASSERT_TRUE(first);
  EXPECT_EQ(w.late(), std::vector<uint32_t>{1});
  auto left = placement(*first, seek, false, 440);
  ASSERT_TRUE(left);
  EXPECT_GT(*left, 0.9999);
  EXPECT_EQ(placement(*first, seek, true, 660), 0.0);

  ffmpeg.open();
  const uint64_t later = seek + kRate / 5;  // the early source has played on meanwhile
  auto joined = poll_until(w, later, prime, ffmpeg.path(), 1);
  ASSERT_TRUE(joined);
  EXPECT_TRUE(w.late().empty());
  for (uint64_t at : {later, later + kRate / 4}) {
    SCOPED_TRACE(at);
    left = placement(*joined, at, false, 440);
    auto right = placement(*joined, at, true, 660);
    ASSERT_TRUE(left && right);
    EXPECT_GT(*left, 0.9999);
    EXPECT_GT(*right, 0.9999) << "the late source joined off its frames";
  }
}

// A seek far enough to restart every decoder stops the old ones without waiting for their
// children to end (a loaded machine takes tens of milliseconds per child, one after another);
// each is reaped once its child has ended, and none is left behind.
TEST(Window, RestartsStopTheOldDecodersWithoutWaitingForThem) {
  auto [plan, sources] = layout(3, 10 * kRate, 10 * kRate);
  const auto file = testing::sine_fixture(440, 10.0);
  for (auto& s : sources) s.input = MediaInput::local(file);
  auto w = *WindowDecoder::create(plan, sources, 16384, 1.0);
  ASSERT_TRUE(poll_until(w, 0, kRate / 4));
  ASSERT_EQ(w.running_decoders(), 3u);

  MixPlan next = plan;
  next.generation = 2;
  auto seeked = *WindowDecoder::create(next, sources, 16384, 1.0);
  seeked.adopt(std::move(w));
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(seeked.poll(8 * kRate, kRate / 4, 0ns, cancel, testing::ffmpeg_path()).ok());
  EXPECT_EQ(seeked.stopped_decoders(), 1u) << "the replaced decoder was waited for";
  ASSERT_TRUE(poll_until(seeked, 8 * kRate, kRate / 4));
  EXPECT_EQ(seeked.running_decoders(), 3u);

  // A speed change drops the window whole: its decoders are stopped the same way.
  auto faster = *WindowDecoder::create(next, sources, 16384, 2.0);
  faster.adopt(std::move(seeked));
  EXPECT_EQ(faster.running_decoders(), 0u);
  EXPECT_GE(faster.stopped_decoders(), 3u);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (faster.stopped_decoders() > 0 && std::chrono::steady_clock::now() < deadline) {
    faster.reap_stopped();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(faster.stopped_decoders(), 0u) << "a killed decoder's child never ended";
}

// Starting FFmpeg takes milliseconds: a poll without budget starts one decoder and comes back,
// so that the first one started delivers while the next ones start. The first starts alone; once
// it can sound, each poll starts one more.
TEST(Window, APollStartsTheDecodersItsBudgetAllows) {
  auto [plan, sources] = layout(3, 10 * kRate, 10 * kRate);
  const auto file = testing::sine_fixture(440, 10.0);  // longer than the window: no decoder ends
  for (auto& s : sources) s.input = MediaInput::local(file);
  auto w = *WindowDecoder::create(plan, sources, 16384, 1.0);
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(w.poll(0, kRate / 4, 0ns, cancel, testing::ffmpeg_path()).ok());
  EXPECT_EQ(w.running_decoders(), 1u);
  ASSERT_TRUE(poll_until(w, 0, kRate / 4, testing::ffmpeg_path(), SIZE_MAX));
  for (size_t running = w.running_decoders(); running < 3; ++running) {
    ASSERT_TRUE(w.poll(0, kRate / 4, 0ns, cancel, testing::ffmpeg_path()).ok());
    EXPECT_EQ(w.running_decoders(), running + 1);
  }
  ASSERT_TRUE(poll_until(w, 0, kRate / 4));
}

// Children starting together slow each other down: while nothing can sound, the first source's
// decoder starts alone, and the others wait for it to be ready, or kHeadStart when it keeps them
// waiting (here its FFmpeg is held back).
TEST(Window, TheFirstSourceStartsAloneWhileNothingSounds) {
  testing::GatedFfmpeg ffmpeg("held-head");
  auto [plan, sources] = layout(3, 10 * kRate, 10 * kRate);
  const auto held = testing::sine_fixture(440, 10.0, kRate, "-held-head");
  const auto file = testing::sine_fixture(440, 10.0);
  for (auto& s : sources) s.input = MediaInput::local(s.source == 0 ? held : file);
  auto w = *WindowDecoder::create(plan, sources, 16384, 1.0);
  std::atomic<bool> cancel{false};
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(w.poll(0, kRate / 4, 0ns, cancel, ffmpeg.path()).ok());
  EXPECT_EQ(w.running_decoders(), 1u);
  while (w.running_decoders() < 2 && std::chrono::steady_clock::now() - t0 < 20s)
    ASSERT_TRUE(w.poll(0, kRate / 4, 1ms, cancel, ffmpeg.path()).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, kHeadStart) << "the others did not wait for the first";
  ASSERT_TRUE(poll_until(w, 0, kRate / 4, ffmpeg.path(), 2));  // all but one ready
  EXPECT_EQ(w.late(), std::vector<uint32_t>{0});
  ffmpeg.open();
  ASSERT_TRUE(poll_until(w, 0, kRate / 4, ffmpeg.path()));
}

}  // namespace
}  // namespace vm::audio
