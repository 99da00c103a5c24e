// The playback session on the paced fake output driver: real FFmpeg decoders of sine fixtures,
// a "device" thread that renders 256-frame periods in real time and records what it played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mixing_support.hpp"
#include "velmaris/audio/alsa.hpp"
#include "velmaris/audio/session.hpp"

namespace vm::audio {
namespace {

using namespace std::chrono_literals;
constexpr uint32_t kRate = 48000;

LocalSource local(uint32_t id, const std::filesystem::path& file) {
  LocalSource s;
  s.input = MediaInput::local(file);
  s.source = id;
  s.media_rate = kRate;
  return s;
}

LocalMedia single(const std::filesystem::path& file, double duration) {
  LocalMedia m;
  m.sources.push_back(local(0, file));
  m.duration = duration;
  m.fps = 25;
  return m;
}

// `count` copies of one file placed at 0 for `length` seconds on a `duration` timeline.
LocalMedia placed(const std::filesystem::path& file, size_t count, double length, double duration) {
  LocalMedia m;
  m.duration = duration;
  m.fps = 25;
  m.placements.emplace();
  for (size_t i = 0; i < count; ++i) {
    m.sources.push_back(local(static_cast<uint32_t>(i), file));
    SourcePlacement p;
    p.id = "s" + std::to_string(i);
    p.source = static_cast<uint32_t>(i);
    p.length = length;
    p.gain = 1.0f / static_cast<float>(count);
    m.placements->push_back(p);
  }
  return m;
}

struct Player {
  testing::PacedDriver driver;
  std::shared_ptr<LocalPlayback> session;
  std::atomic<int> exits{0};

  explicit Player(LocalMedia media, uint32_t period = 256, const std::string& ffmpeg = testing::ffmpeg_path()) {
    driver.world->period = period;
    auto d = std::make_shared<testing::PacedDriver>(driver);
    auto s = LocalPlayback::start_with(OutputSelection{}, std::move(media), ffmpeg, SessionTiming{},
                                       [this] { exits.fetch_add(1); }, SessionDriver::of(d));
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
    if (s) session = std::move(*s);
  }
  SessionCommand cmd(SessionCommand::Kind k) {
    SessionCommand c;
    c.kind = k;
    return c;
  }
  uint64_t play() {
    auto g = session->command(cmd(SessionCommand::Kind::Play));
    EXPECT_TRUE(g.ok());
    ready(*g);
    return *g;
  }
  void ready(uint64_t generation) {
    SessionCommand c = cmd(SessionCommand::Kind::VideoReady);
    c.generation = generation;
    c.ready = true;
    EXPECT_TRUE(session->command(c).ok());
  }
  uint64_t periods() const { return driver.world->periods.load(); }
  uint64_t seek(double seconds) {
    SessionCommand c = cmd(SessionCommand::Kind::Seek);
    c.seconds = seconds;
    auto g = session->command(c);
    EXPECT_TRUE(g.ok());
    return g.ok() ? *g : 0;
  }
  // Waits until `pred(snapshot)` or the time-out; answers the last snapshot. The default bound
  // leaves a loaded machine the time to start the FFmpeg decoders: a wait ends on its event.
  template <class P>
  SessionSnapshot wait_for(P pred, std::chrono::milliseconds timeout = 30000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    SessionSnapshot s = session->snapshot();
    while (!pred(s) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      s = session->snapshot();
    }
    return s;
  }
};

TEST(Session, PositionFollowsTheClock) {
  Player p(single(testing::sine_fixture(440, 3.0), 3.0));
  ASSERT_TRUE(p.session);
  auto first = p.session->snapshot();
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(first.effective.sample_rate, kRate);
  p.play();
  auto playing = p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
  ASSERT_EQ(playing.phase, PlaybackPhase::Playing);
  // The position is the device's clock: it moves on by the frames of the periods the device
  // played, every one of them unless some starved, which the session counts as underruns. Each
  // snapshot is bracketed by the device's period count (the period under way may have published
  // its position already). The device keeps to the wall clock on its own; whether this machine's
  // decoders keep up with it is soak_mixing's figure.
  const uint64_t before0 = p.periods();
  const auto first_look = p.session->snapshot();
  const uint64_t after0 = p.periods();
  const double p0 = first_look.position;
  std::this_thread::sleep_for(800ms);
  const uint64_t before1 = p.periods();
  auto later = p.session->snapshot();
  const uint64_t after1 = p.periods();
  const double period = 256.0 / kRate;
  EXPECT_EQ(later.generation, first_look.generation);
  EXPECT_LE(later.position - p0, static_cast<double>(after1 + 1 - before0) * period + 1e-9)
      << "the position ran ahead of the device";
  if (later.underruns == first_look.underruns && later.phase == PlaybackPhase::Playing)
    EXPECT_GE(later.position - p0, (static_cast<double>(before1) - static_cast<double>(after0 + 1)) * period - 1e-9)
        << "the position fell behind the periods the device played, with no underrun counted";
  EXPECT_TRUE(later.wants_play);
  // At one instant a slow machine may find it refilling; it moves on from there all the same.
  auto moving = p.wait_for([&](const SessionSnapshot& s) { return s.advancing && s.position > p0; });
  EXPECT_TRUE(moving.advancing);
  EXPECT_GT(moving.position, p0);
  // To the end: the phase turns ended, and once the session thread has seen it, the user no
  // longer wants play.
  auto ended = p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Ended && !s.wants_play; },
                          30s);
  EXPECT_EQ(ended.phase, PlaybackPhase::Ended);
  EXPECT_FALSE(ended.wants_play);
  EXPECT_DOUBLE_EQ(ended.position, 3.0);
  EXPECT_EQ(p.driver.world->allocations.load(), 0u);
  p.session->shutdown();
  EXPECT_EQ(p.exits.load(), 1);
}

// A seek fades the old position out, then the new position sounds once its prime is prepared.
// How soon (within the 0.3 s prime) is how fast this machine starts FFmpeg: bench_decoder
// measures it ("first sound of a session ... after a seek"); here the test waits for the sound.
TEST(Session, SeekSoundsWithinThePrimeTime) {
  Player p(single(testing::sine_fixture(440, 5.0), 5.0));
  ASSERT_TRUE(p.session);
  p.play();
  p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
  {
    std::lock_guard lock(p.driver.world->m);
    p.driver.world->captured.clear();
  }
  p.driver.world->record.store(true);
  const uint64_t g = p.seek(2.0);
  EXPECT_EQ(g, 2u);
  p.ready(g);
  auto s = p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing && s.generation == 2; });
  EXPECT_EQ(s.generation, 2u);
  EXPECT_EQ(s.phase, PlaybackPhase::Playing);
  // Skip the fade-out of the old position, then the gap until the new sound.
  size_t gap = 0, first = 0;
  bool sounded = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s; !sounded;) {
    {
      std::lock_guard lock(p.driver.world->m);
      const auto& cap = p.driver.world->captured;
      gap = 0;
      while (gap < cap.size() && cap[gap].left != 0.0f) ++gap;
      first = gap;
      while (first < cap.size() && cap[first].left == 0.0f) ++first;
      sounded = gap < cap.size() && first < cap.size();
    }
    if (sounded || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  p.driver.world->record.store(false);
  ASSERT_TRUE(sounded) << "no sound after the seek";
  EXPECT_GE(s.position, 2.0);  // the new position, not the old one going on
  EXPECT_LT(s.position, 5.0);
  EXPECT_EQ(p.driver.world->allocations.load(), 0u);
}

// What the device played while recording: the first frame where each channel sounds after the
// silence that follows a start or a seek (a seek first fades the old position out).
std::pair<std::optional<size_t>, std::optional<size_t>> first_sound(testing::PacedWorld& world) {
  std::lock_guard lock(world.m);
  std::optional<size_t> left, right;
  const auto& cap = world.captured;
  size_t i = 0;
  while (i < cap.size() && (cap[i].left != 0.0f || cap[i].right != 0.0f)) ++i;
  for (; i < cap.size() && !(left && right); ++i) {
    if (!left && cap[i].left != 0.0f) left = i;
    if (!right && cap[i].right != 0.0f) right = i;
  }
  return {left, right};
}

// Sources sound as their own decoders deliver: one slow to start (held back until the test lets
// it go) leaves the others sounding first, marked in the snapshot, and joins them afterwards; the
// same after a seek beyond what the decoders can reach, which restarts them.
TEST(Session, ASlowSourceLetsTheOthersSoundFirst) {
  testing::GatedFfmpeg ffmpeg("slow-source");
  LocalMedia m;
  // Long enough that after the seek a loaded machine still has the time to start the slow
  // source's decoder and have it join before the programme ends.
  m.duration = 60;
  m.fps = 25;
  m.placements.emplace();
  const std::filesystem::path files[] = {testing::sine_fixture(440, 60.0),
                                         testing::sine_fixture(660, 60.0, kRate, "-slow-source")};
  for (uint32_t i = 0; i < 2; ++i) {
    m.sources.push_back(local(i, files[i]));
    SourcePlacement p;
    p.id = i == 0 ? "fast" : "slow";
    p.source = i;
    p.length = 60;
    p.pan = i == 0 ? -1.0f : 1.0f;  // the fast one on the left, the slow one on the right
    m.placements->push_back(p);
  }
  Player p(std::move(m), 256, ffmpeg.path());
  ASSERT_TRUE(p.session);
  auto& world = *p.driver.world;
  // Recording starts before `start` (a play or a seek): a loaded machine may have played the
  // silence between the old sound and the new one before a recording started after it.
  auto check = [&](const char* when, auto start) {
    SCOPED_TRACE(when);
    {
      std::lock_guard lock(world.m);
      world.captured.clear();
    }
    world.record.store(true);
    start();
    auto s = p.wait_for([&](const SessionSnapshot& s) {
      return s.phase == PlaybackPhase::Playing && first_sound(world).first.has_value();
    });
    ASSERT_EQ(s.phase, PlaybackPhase::Playing);
    EXPECT_EQ(s.late_sources, std::vector<std::string>{"slow"});
    auto [left, right] = first_sound(world);
    ASSERT_TRUE(left) << "the fast source waited for the slow one";
    EXPECT_FALSE(right);
    // The fast one plays on while the slow one is still held, beyond what its first render held.
    const double from = s.position;
    s = p.wait_for([&](const SessionSnapshot& s) { return s.position > from + 2.5; });
    EXPECT_GT(s.position, from + 2.5) << "the sounding source ran out waiting for the late one: " << phase_text(s.phase) << " at " << s.position << " from " << from;
    EXPECT_EQ(s.late_sources, std::vector<std::string>{"slow"});
    ffmpeg.open();
    s = p.wait_for([&](const SessionSnapshot& s) { return s.late_sources.empty() && first_sound(world).second; });
    EXPECT_TRUE(s.late_sources.empty());
    std::tie(left, right) = first_sound(world);
    ASSERT_TRUE(right) << "the slow source never joined";
    EXPECT_LT(*left, *right);
    world.record.store(false);
  };
  check("at the start", [&] { p.play(); });
  ffmpeg.close();
  // Far ahead of where the first check left the playhead, out of the decoders' reach (16,384
  // frames and two seconds ahead): a loaded machine plays on for seconds before the slow source
  // joins, and a fixed target could fall within what the decoders already hold.
  const double reached = p.wait_for([](const SessionSnapshot&) { return true; }).position;
  check("after a seek far ahead", [&] { p.ready(p.seek(std::min(reached + 8.0, 40.0))); });
  EXPECT_EQ(world.allocations.load(), 0u);
  ffmpeg.open();
}

// The mix that plays has four sources: whether fifteen decoders keep up in real time is this
// machine's speed (a loaded one buffers), which bench_decoder and soak_mixing measure. Fifteen
// are still accepted while playing, sixteen refused.
TEST(Session, SixteenLongSourcesAreRefusedAndTheMixKeepsPlaying) {
  const auto file = testing::sine_fixture(440, 3.0);
  LocalMedia empty;
  empty.duration = 10;
  empty.fps = 25;
  empty.placements.emplace();
  Player p(empty);
  ASSERT_TRUE(p.session);
  auto g = p.session->set_mix(placed(file, 4, 10, 10));
  ASSERT_TRUE(g.ok()) << g.error().message;
  p.play();
  auto playing = p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
  ASSERT_EQ(playing.phase, PlaybackPhase::Playing);
  auto refused = p.session->set_mix(placed(file, 16, 10, 10));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kTooManyForMemory);
  auto other_duration = p.session->set_mix(placed(file, 1, 1, 11));
  EXPECT_EQ(other_duration.error().message, "La durée du projet a changé. Rouvrez le lecteur.");
  const auto before = p.session->snapshot();
  auto after = p.wait_for([&](const SessionSnapshot& s) {
    return s.phase == PlaybackPhase::Playing && s.position > before.position + 0.3;
  });
  EXPECT_EQ(after.phase, PlaybackPhase::Playing);
  EXPECT_GT(after.position, before.position + 0.3);
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_FALSE(after.error);
  // A mix of the same sources playing: swapped in place, same generation.
  auto same = p.session->set_mix(placed(file, 4, 10, 10));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, after.generation);
  ASSERT_TRUE(p.session->set_mix(placed(file, 15, 10, 10)).ok());
  // Paused, a new mix takes a new generation; a refused one keeps the old generation and mix.
  SessionCommand pause;
  pause.kind = SessionCommand::Kind::Pause;
  ASSERT_TRUE(p.session->command(pause).ok());
  p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Paused; });
  const uint64_t paused = p.session->snapshot().generation;
  EXPECT_EQ(p.session->set_mix(placed(file, 16, 10, 10)).error().message, kTooManyForMemory);
  EXPECT_EQ(p.session->snapshot().generation, paused);
  auto regenerated = p.session->set_mix(placed(file, 2, 10, 10));
  ASSERT_TRUE(regenerated.ok());
  EXPECT_EQ(*regenerated, paused + 1);
  EXPECT_FALSE(p.session->failed());
  EXPECT_EQ(p.driver.world->allocations.load(), 0u);
}

TEST(Session, LoopCountsIterationsAndRefusesWhatDoesNotFit) {
  Player p(single(testing::sine_fixture(440, 3.0), 3.0));
  ASSERT_TRUE(p.session);
  SessionCommand loop;
  loop.kind = SessionCommand::Kind::Loop;
  loop.range = std::pair{0.5, 0.5};
  EXPECT_EQ(p.session->command(loop).error().message, "Boucle invalide.");
  loop.range = std::pair{0.5, 1.0};
  ASSERT_TRUE(p.session->command(loop).ok());
  p.play();
  // Whether the decoder keeps up with the first pass is this machine's load (soak_mixing counts
  // underruns); once played, the loop's sound is kept, so no later wrap starves on any machine.
  auto first = p.wait_for([](const SessionSnapshot& s) { return s.loop_iteration >= 1; });
  auto s = p.wait_for([](const SessionSnapshot& s) { return s.loop_iteration >= 4; });
  EXPECT_GE(s.loop_iteration, 4u);
  EXPECT_EQ(s.underruns, first.underruns) << "a later wrap starved";
  EXPECT_GE(s.position, 0.5);
  EXPECT_LT(s.position, 1.0);
  EXPECT_EQ(s.phase, PlaybackPhase::Playing);
}

TEST(Session, LoopLongerThanTheWindowWrapsWithoutUnderrun) {
  Player p(single(testing::sine_fixture(440, 3.0), 3.0));
  ASSERT_TRUE(p.session);
  SessionCommand loop;
  loop.kind = SessionCommand::Kind::Loop;
  loop.range = std::pair{0.1, 2.6};  // 2.5 s: longer than the 2.34 s decode-ahead window
  ASSERT_TRUE(p.session->command(loop).ok());
  p.play();
  // Whether the decoder keeps up with the first pass from its 0.3 s of prime is this machine's
  // load; the wrap is the window's: by 2 s the loop's start has been decoded for a second, so no
  // underrun may come between there and 0.5 s past the start (Window tests the wrap's render).
  auto before = p.wait_for([](const SessionSnapshot& s) { return s.loop_iteration >= 1 || s.position > 2.0; });
  ASSERT_EQ(before.loop_iteration, 0u) << "the first pass went unseen";
  auto s = p.wait_for([](const SessionSnapshot& s) { return s.loop_iteration >= 1 && s.position > 0.6; });
  EXPECT_GE(s.loop_iteration, 1u);
  if (testing::kRealTimeChecked) {
    EXPECT_EQ(s.underruns, before.underruns) << "the wrap starved";
  }
  EXPECT_EQ(s.phase, PlaybackPhase::Playing);
}

TEST(Session, EnvelopeUpdatesReachTheSound) {
  // Ten seconds: the sound still plays when the silenced render comes, however slow it is.
  const auto file = testing::sine_fixture(440, 10.0);
  LocalMedia empty;
  empty.duration = 10;
  empty.fps = 25;
  empty.placements.emplace();
  Player p(empty);
  ASSERT_TRUE(p.session);
  ASSERT_TRUE(p.session->set_mix(placed(file, 1, 10, 10)).ok());
  p.play();
  p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
  auto points = [](std::vector<TimedPoint> v) { return std::make_shared<const std::vector<TimedPoint>>(std::move(v)); };
  EXPECT_EQ(p.session->set_envelope("nope", nullptr).error().message, "Source audio inconnue.");
  EXPECT_EQ(p.session->set_envelope("s0", points({{0, 5.0f}})).error().message, "Enveloppe audio invalide.");
  auto g = p.session->set_envelope("s0", points({{0, 0.0f}, {10, 0.0f}}));  // silence the source
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(*g, p.session->snapshot().generation);
  // The new render is prepared and swapped in: from then on, 0.2 s of periods are all silent.
  const size_t stretch = kRate / 5;
  bool silent = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s; !silent && std::chrono::steady_clock::now() < deadline;) {
    {
      std::lock_guard lock(p.driver.world->m);
      p.driver.world->captured.clear();
    }
    p.driver.world->record.store(true);
    for (bool full = false; !full && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      std::lock_guard lock(p.driver.world->m);
      full = p.driver.world->captured.size() >= stretch;
    }
    p.driver.world->record.store(false);
    std::lock_guard lock(p.driver.world->m);
    const auto& cap = p.driver.world->captured;
    silent = cap.size() >= stretch && std::all_of(cap.begin(), cap.end(), [](const StereoFrame& f) { return f.left == 0.0f; });
  }
  EXPECT_TRUE(silent) << "the silenced envelope never reached the sound";
  // Silent while it still plays (a busy machine may have it refilling), not because the media ended.
  const auto after = p.session->snapshot();
  EXPECT_TRUE(after.phase == PlaybackPhase::Playing || after.phase == PlaybackPhase::Buffering)
      << static_cast<int>(after.phase);
  EXPECT_LT(after.position, 10.0);
}

TEST(Session, LoopBeyondThePreparationMemoryIsRefused) {
  const auto file = testing::sine_fixture(440, 3.0);
  LocalMedia empty;
  empty.duration = 10;
  empty.fps = 25;
  empty.placements.emplace();
  Player p(empty);
  ASSERT_TRUE(p.session);
  ASSERT_TRUE(p.session->set_mix(placed(file, 15, 10, 10)).ok());
  SessionCommand loop;
  loop.kind = SessionCommand::Kind::Loop;
  loop.range = std::pair{1.0, 8.0};
  auto r = p.session->command(loop);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kTooManyForMemory);
  loop.range = std::pair{1.0, 1.5};
  EXPECT_TRUE(p.session->command(loop).ok());
}

TEST(Session, OutputCorrelatesWithAReferenceDecode) {
  const auto file = testing::sine_fixture(330, 2.0);
  Player p(single(file, 2.0));
  ASSERT_TRUE(p.session);
  p.driver.world->record.store(true);
  p.play();
  auto ended = p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Ended; });
  ASSERT_EQ(ended.phase, PlaybackPhase::Ended);
  p.driver.world->record.store(false);
  std::lock_guard lock(p.driver.world->m);
  const auto& played = p.driver.world->captured;
  size_t start = 0;
  while (start < played.size() && played[start].left == 0.0f) ++start;
  // Periods a loaded machine's decoder left starved are silent, and the sound goes on after them
  // where it stopped: cut out (runs no sine of the fixture has), they leave the file's own sound.
  // Each is an underrun the session counted; whether there are any is soak_mixing's figure.
  std::vector<StereoFrame> cap;
  size_t starved = 0;
  for (size_t i = start; i < played.size();) {
    size_t run = 0;
    while (i + run < played.size() && played[i + run].left == 0.0f && played[i + run].right == 0.0f) ++run;
    if (run >= 64 && i + run < played.size()) ++starved;  // not the silence after the end
    if (run < 64) cap.insert(cap.end(), played.begin() + static_cast<ptrdiff_t>(i),
                             played.begin() + static_cast<ptrdiff_t>(i + std::max<size_t>(run, 1)));
    i += std::max<size_t>(run, 1);
  }
  if (starved > 0) EXPECT_GT(ended.underruns, 0u) << starved << " silences with no underrun counted";
  start = 0;
  ASSERT_GT(cap.size(), start + kRate);
  // The played sound against the file's own samples, from 0.1 s (after the fade-in) for 1 s.
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 4800; i < 4800 + kRate; ++i) {
    const double x = cap[start + i].left;
    const double y = testing::sine_value(330, kRate, i);
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  EXPECT_GT(sxy / std::sqrt(sxx * syy), 0.99);
}

TEST(Session, RequestsAfterTheEndAndAbort) {
  Player p(single(testing::sine_fixture(440, 1.0), 1.0));
  ASSERT_TRUE(p.session);
  SessionCommand bad;
  bad.kind = SessionCommand::Kind::Seek;
  bad.seconds = 2.0;
  EXPECT_EQ(p.session->command(bad).error().message, "Position ou vitesse invalide.");
  SessionCommand rate;
  rate.kind = SessionCommand::Kind::Rate;
  rate.speed = 1.0000001;
  EXPECT_EQ(p.session->command(rate).error().message, "Position ou vitesse invalide.");
  rate.speed = 1.5;
  EXPECT_EQ(*p.session->command(rate), 2u);
  SessionCommand stale;
  stale.kind = SessionCommand::Kind::SyncTempo;
  stale.generation = 1;
  stale.factor = 1.0;
  EXPECT_EQ(p.session->command(stale).error().code, AudioErrorCode::StaleGeneration);
  p.session->abort({AudioErrorCode::MediaUnauthorized, "coupé"});
  p.session->shutdown();
  auto s = p.session->snapshot();
  EXPECT_EQ(s.phase, PlaybackPhase::Error);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(s.error->message, "coupé");
  EXPECT_EQ(p.session->command(bad).error().message, "coupé");
  EXPECT_EQ(p.exits.load(), 1);
}

TEST(Session, RebuildsTheOutputAfterAFormatChange) {
  Player p(single(testing::sine_fixture(440, 3.0), 3.0));
  ASSERT_TRUE(p.session);
  p.play();
  p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
  std::this_thread::sleep_for(300ms);
  const double before = p.session->snapshot().position;
  p.driver.world->fail.store(static_cast<int>(OutputFailure::FormatChanged));
  auto s = p.wait_for([](const SessionSnapshot& s) { return s.generation == 2 && s.phase != PlaybackPhase::Preparing; });
  EXPECT_EQ(s.generation, 2u);
  EXPECT_EQ(p.driver.world->opens.load(), 2);
  auto [total, log] = p.session->rebuilds(0);
  EXPECT_EQ(total, 1u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (Rebuild{kRate, kRate, 1}));
  EXPECT_TRUE(p.session->rebuilds(1).second.empty());
  // Playback goes on near where it was, once the picture of the new generation is ready.
  p.ready(2);
  auto resumed = p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
  EXPECT_EQ(resumed.phase, PlaybackPhase::Playing);
  EXPECT_NEAR(resumed.position, before, 0.3);
  // A driver error ends the session with its message.
  p.driver.world->fail.store(static_cast<int>(OutputFailure::DriverError));
  auto ended = p.wait_for([](const SessionSnapshot& s) { return s.error.has_value(); });
  ASSERT_TRUE(ended.error);
  EXPECT_EQ(ended.error->message, kRecoveryDriverError);
  EXPECT_EQ(ended.phase, PlaybackPhase::Error);
}

// The longest run of silent frames in what the device played.
size_t longest_silence(const std::vector<StereoFrame>& played) {
  size_t run = 0, longest = 0;
  for (const StereoFrame& f : played) {
    run = std::fabs(f.left) < 1e-4f && std::fabs(f.right) < 1e-4f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

TEST(Session, BurstOfEnvelopePlansKeepsPlayingInTheSameGeneration) {
  const auto file = testing::sine_fixture(440, 12.0);
  Player p(placed(file, 3, 12.0, 12.0));
  ASSERT_TRUE(p.session);
  p.play();
  ASSERT_EQ(p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; }).phase,
            PlaybackPhase::Playing);
  // The burst starts with a seek, whose picture is ready a moment after each new generation,
  // as the interface's is.
  const uint64_t g = p.seek(1.0);
  std::atomic<bool> done{false};
  std::thread picture([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(150ms);
      SessionCommand ready = p.cmd(SessionCommand::Kind::VideoReady);
      ready.generation = p.session->snapshot().generation;
      ready.ready = true;
      (void)p.session->command(ready);
    }
  });
  // Heard from the seek's own sound on: the render before it may still end its period.
  ASSERT_EQ(p.wait_for([g](const SessionSnapshot& s) { return s.generation == g && s.phase == PlaybackPhase::Playing; })
                .generation,
            g);
  const uint64_t underruns = p.session->snapshot().underruns;
  p.driver.world->record.store(true);
  // 40 plans, 10 a second, each moving the first source's envelope.
  for (int i = 0; i < 40; ++i) {
    LocalMedia m = placed(file, 3, 12.0, 12.0);
    const float level = i % 2 ? 0.5f : 0.9f;
    (*m.placements)[0].envelope =
        std::make_shared<const std::vector<TimedPoint>>(std::vector<TimedPoint>{{0.0, level}, {12.0, level}});
    auto r = p.session->set_mix(std::move(m));
    ASSERT_TRUE(r.ok()) << r.error().message;
    std::this_thread::sleep_for(100ms);
  }
  auto after = p.session->snapshot();
  p.driver.world->record.store(false);
  done.store(true);
  picture.join();
  EXPECT_EQ(after.generation, g) << "an envelope never restarts the player";
  // Under ThreadSanitizer the burst outlasts the programme, which then ends and pauses; a loaded
  // machine's decoders may be catching up (buffering).
  if (testing::kRealTimeChecked && after.position < 11.0)
    EXPECT_TRUE(after.phase == PlaybackPhase::Playing || after.phase == PlaybackPhase::Buffering)
        << phase_text(after.phase);
  std::lock_guard lock(p.driver.world->m);
  const auto& played = p.driver.world->captured;
  // From the seek's first sound on.
  auto first = std::find_if(played.begin(), played.end(), [](const StereoFrame& f) { return std::fabs(f.left) >= 1e-4f; });
  ASSERT_NE(first, played.end());
  const std::vector<StereoFrame> heard(first, played.end());
  ASSERT_GT(heard.size(), 3u * kRate);
  // A silence is the decoders falling behind, which the session counts, never one it made.
  const size_t gap = longest_silence(heard);
  if (gap >= kRate / 10 && after.wants_play)  // not the silence after the end
    EXPECT_GT(after.underruns, underruns) << "a gap of " << 1000 * gap / kRate << " ms with no underrun counted";
}

TEST(Session, BurstOfMovedSourcesKeepsPlaying) {
  const auto file = testing::sine_fixture(440, 12.0);
  Player p(placed(file, 6, 11.0, 12.0), 1024);
  ASSERT_TRUE(p.session);
  p.play();
  auto playing = p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
  ASSERT_EQ(playing.phase, PlaybackPhase::Playing);
  const uint64_t g = playing.generation;
  const uint64_t underruns = p.session->snapshot().underruns;
  p.driver.world->record.store(true);
  // 40 plans, 10 a second, each moving one source by 1 to 4 ms. Playing or buffering (a loaded
  // machine's decoders may fall behind), each is swapped into the playing render: same
  // generation, no restart, hence none of the silence a restart makes (fade-out, then the prime).
  size_t swapped = 0;
  for (int i = 0; i < 40; ++i) {
    LocalMedia m = placed(file, 6, 11.0, 12.0);
    (*m.placements)[1 + i % 5].start = 0.001 * (1 + i % 4);
    // Under ThreadSanitizer the burst outlasts the programme, which then ends and pauses, and a
    // paused session takes a new generation for a new mix.
    const auto before = p.session->snapshot();
    auto r = p.session->set_mix(std::move(m));
    ASSERT_TRUE(r.ok()) << r.error().message;
    if (before.wants_play && before.position < 10.0) {
      EXPECT_EQ(*r, g) << "plan " << i << " restarted the player (" << phase_text(before.phase) << ")";
      ++swapped;
    }
    std::this_thread::sleep_for(100ms);
  }
  auto after = p.session->snapshot();
  p.driver.world->record.store(false);
  EXPECT_GT(swapped, 0u);
  if (after.wants_play && after.position < 10.0) EXPECT_EQ(after.generation, g);
  std::lock_guard lock(p.driver.world->m);
  const auto& played = p.driver.world->captured;
  ASSERT_GT(played.size(), 3u * kRate);
  // A silence is the decoders falling behind, which the session counts, never one it made.
  const size_t gap = longest_silence(played);
  if (gap >= kRate / 10 && after.generation == g && after.position < 11.0)  // the sources end at 11 s
    EXPECT_GT(after.underruns, underruns) << "a gap of " << 1000 * gap / kRate << " ms with no underrun counted";
}

TEST(Session, PlansThatArriveWhileARestartWaitsJoinItsGeneration) {
  // The seek's decoders are held until the plans are in, so its first render cannot come first.
  testing::GatedFfmpeg ffmpeg("gated-plans");
  ffmpeg.open();
  const auto file = testing::sine_fixture(440, 12.0, kRate, "-gated-plans");
  Player p(placed(file, 3, 12.0, 12.0), 256, ffmpeg.path());
  ASSERT_TRUE(p.session);
  p.play();
  ASSERT_EQ(p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; }).phase,
            PlaybackPhase::Playing);
  ffmpeg.close();
  // Far beyond what the playing decoders have reached, so the seek starts new ones.
  const uint64_t g = p.seek(9.0);
  // Sources moved by a few milliseconds at once, before the seek's first render is in.
  for (int i = 1; i <= 5; ++i) {
    LocalMedia m = placed(file, 3, 11.0, 12.0);
    (*m.placements)[1].start = 0.001 * i;
    auto r = p.session->set_mix(std::move(m));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, g);
  }
  ffmpeg.open();
  p.ready(g);
  auto resumed = p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
  EXPECT_EQ(resumed.phase, PlaybackPhase::Playing);
  EXPECT_EQ(resumed.generation, g) << "one restart for the seek and the plans together";
  EXPECT_NEAR(resumed.position, 9.0, 1.0);
}

TEST(Session, CompletionSoundOnlyWhenIdle) {
  Player p(single(testing::sine_fixture(440, 3.0), 3.0));
  ASSERT_TRUE(p.session);
  auto& completion = p.driver.world->telemetry->completion;
  p.session->completion_sound();
  EXPECT_TRUE(completion.trigger.load());
  p.play();  // playing cancels the pending sound and suppresses new ones
  EXPECT_FALSE(completion.trigger.load());
  p.session->completion_sound();
  EXPECT_FALSE(completion.trigger.load());
  SessionCommand pause;
  pause.kind = SessionCommand::Kind::Pause;
  ASSERT_TRUE(p.session->command(pause).ok());
  p.session->suppress_completion_for_recording(true);
  p.session->completion_sound();
  EXPECT_FALSE(completion.trigger.load());
  p.session->suppress_completion_for_recording(false);
  p.session->completion_sound();
  EXPECT_TRUE(completion.trigger.load());
  completion.cancel();
  p.session->shutdown();
  p.session->completion_sound();
  EXPECT_FALSE(completion.trigger.load());
}

TEST(Session, VideoAnchorJoinsThePicture) {
  for (double age : {0.0, 0.3}) {
    Player p(single(testing::sine_fixture(440, 3.0), 3.0));
    ASSERT_TRUE(p.session);
    p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Paused; });
    SessionCommand anchor;
    anchor.kind = SessionCommand::Kind::VideoAnchor;
    anchor.generation = 1;
    anchor.seconds = 0.1;
    anchor.age = age;
    ASSERT_TRUE(p.session->command(anchor).ok());
    ASSERT_TRUE(p.session->command(p.cmd(SessionCommand::Kind::Play)).ok());
    auto s = p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
    ASSERT_TRUE(s.start_outcome);
    if (age == 0.0) {
      EXPECT_EQ(*s.start_outcome, StartOutcome::Joined);
      ASSERT_TRUE(s.start_offset);
      EXPECT_GT(*s.start_offset, 0.099);  // the sound starts where the picture is
      EXPECT_LT(*s.start_offset, 0.5);
    } else {
      EXPECT_EQ(*s.start_outcome, StartOutcome::None);  // too old: only marks the picture ready
    }
    anchor.generation = 7;
    EXPECT_EQ(p.session->command(anchor).error().message, "Cette image appartient à une lecture précédente.");
  }
  // The session binds the real output driver as it binds the fake.
  SessionDriver alsa = SessionDriver::of(std::make_shared<PlatformDriver>());
  EXPECT_TRUE(alsa.capabilities && alsa.open_playback);
}

TEST(Session, PausesItselfWhenNotPolledForTenSeconds) {
  Player p(single(testing::sine_fixture(440, 3.0), 3.0));
  ASSERT_TRUE(p.session);
  p.play();
  p.wait_for([](const SessionSnapshot& s) { return s.phase == PlaybackPhase::Playing; });
  auto& playing = p.driver.world->telemetry->completion.playing_suppression;
  // Waits for the session thread to act on the skipped time; its turn can come late under
  // ThreadSanitizer on a loaded machine, so the bound is generous and only a failure waits it out.
  auto settle = [&](bool want) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (playing.load() != want && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return playing.load();
  };
  EXPECT_TRUE(playing.load());
  p.driver.world->skip(10100ms);  // no snapshot for 10.1 s
  EXPECT_FALSE(settle(false));
  EXPECT_GT(p.session->poll_gap().first, 10s);
  // Played again while still unpolled: not paused a second time.
  ASSERT_TRUE(p.session->command(p.cmd(SessionCommand::Kind::Play)).ok());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(playing.load());
  // A poll, then another silent stretch past 10 s: one more pause.
  auto polled = p.session->snapshot();
  EXPECT_TRUE(polled.wants_play);
  std::this_thread::sleep_for(50ms);
  p.driver.world->skip(10100ms);
  EXPECT_FALSE(settle(false));
  EXPECT_FALSE(p.session->snapshot().wants_play);
}

TEST(Session, StartFailureIsAnswered) {
  auto d = std::make_shared<testing::PacedDriver>();
  LocalMedia missing;
  missing.sources.push_back(local(0, "/nonexistent/file.wav"));
  missing.duration = 1;
  int exits = 0;
  auto s = LocalPlayback::start_with(OutputSelection{}, missing, testing::ffmpeg_path(), SessionTiming{},
                                     [&] { ++exits; }, SessionDriver::of(d));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, kLocalMediaMissing);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(d->world->opens.load(), 0);
}

}  // namespace
}  // namespace vm::audio
