// The path every real device takes: streams over a PCM that keeps time like a card, fed by the
// output thread's timed loop, with faults injected on cue (the ioplug PCM of tests/fakes). The
// PCMs come from an ALSA configuration of the test's own; no sound card is needed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../fakes/alsa_fault_pcm.hpp"
#include "alsa_pcm.hpp"
#include "mixing_support.hpp"
#include "support.hpp"
#include "velmaris/audio/alsa.hpp"
#include "velmaris/audio/selection.hpp"
#include "velmaris/audio/session.hpp"
#include "velmaris/audio/worker.hpp"

namespace vm::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using K = LibraryErrorKind;

// One PCM per test case, so that a cue left behind never reaches another case.
constexpr std::array<const char*, 12> kCards = {"timed", "xrun", "suspend", "disconnect", "stall", "eagain",
                                                "eagain_end", "hwp", "wide", "named", "stalled", "stopped"};

struct FaultSandbox {
  fs::path dir;
  fakes::FaultPcm pcm{VELMARIS_FAULT_PCM};

  FaultSandbox() {
    char tmpl[] = "/tmp/velmaris-alsa-fault-XXXXXX";
    dir = mkdtemp(tmpl);
    write_config();
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  }
  ~FaultSandbox() { fs::remove_all(dir); }

  // (Re)writes the configuration as a new file renamed into place, which alsa-lib reloads.
  void write_config() const {
    const fs::path tmp = dir / "asound.conf.tmp";
    std::ofstream f(tmp);
    f << "</usr/share/alsa/alsa.conf>\n"
      << "pcm_type.velmaris_fault { lib \"" << VELMARIS_FAULT_PCM << "\" }\n";
    for (const char* id : kCards) {
      f << "pcm.velmaris_" << id << " { type velmaris_fault id \"" << id << "\"";
      if (std::string(id) == "wide") f << " channels_max 64";
      f << " hint { show on description \"Velmaris carte " << id << "\" } }\n";
    }
    f << "pcm.velmaris_clockless { type plug slave.pcm \"null\" }\n"
      << "pcm.!default { type velmaris_fault id \"default\" }\n";
    f.close();
    fs::rename(tmp, dir / "asound.conf");
  }
};

FaultSandbox& sandbox() {
  static FaultSandbox s;
  return s;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What a stream's real-time thread reported, readable from the test thread.
struct Seen {
  std::atomic<int> periods{0};
  std::array<std::atomic<int>, 14> errors{};
  std::atomic<int64_t> last_delay_ns{-1};
  int errors_of(K k) const { return errors[static_cast<size_t>(k)].load(); }
  // Every error but the refusal of real-time scheduling, which an unprivileged test always gets.
  int failures() const {
    int n = 0;
    for (size_t i = 0; i < errors.size(); ++i)
      if (i != static_cast<size_t>(K::RealtimeDenied)) n += errors[i].load();
    return n;
  }
  // The same without xruns, which a loaded test machine may cause on its own (the output thread
  // runs without real-time priority here); the xrun case counts them itself.
  int hard_failures() const { return failures() - errors_of(K::Xrun); }
};

class Recorder final : public alsa::StreamHandler {
 public:
  explicit Recorder(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  void data(void* buffer, size_t samples, StreamInstant callback, StreamInstant playback) noexcept override {
    std::memset(buffer, 0, samples * sizeof(float));
    const auto ns = [](StreamInstant t) { return int64_t(t.secs) * 1'000'000'000 + t.nanos; };
    seen_->last_delay_ns = ns(playback) - ns(callback);
    ++seen_->periods;
  }
  void error(K kind) noexcept override { ++seen_->errors[static_cast<size_t>(kind)]; }

 private:
  std::shared_ptr<Seen> seen_;
};

class FaultStream : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox();
    ASSERT_FALSE(alsa::open_host());
  }
  // A started 2-channel f32 stream at 48 kHz with 1200-frame periods (25 ms; the buffer holds 3).
  std::unique_ptr<alsa::Stream> start(const std::string& pcm, int timeout_ms = 3000) {
    alsa::StreamConfig config;
    config.channels = 2;
    config.rate = 48000;
    config.period_frames = 1200;
    auto built = alsa::Stream::build(pcm, alsa::SampleFormat::F32, config, std::make_unique<Recorder>(seen),
                                     timeout_ms);
    if (alsa::failed(built)) {
      ADD_FAILURE() << std::get<1>(built).text.value_or("build failed");
      return nullptr;
    }
    auto stream = std::get<0>(std::move(built));
    if (auto e = stream->start()) ADD_FAILURE() << e->text.value_or("start failed");
    return stream;
  }
  // Periods keep coming: the stream runs.
  bool keeps_playing(std::chrono::milliseconds over = 200ms) {
    const int before = seen->periods.load();
    std::this_thread::sleep_for(over);
    return seen->periods.load() >= before + static_cast<int>(over.count() / 25) / 2;
  }
  const fakes::FaultPcm& pcm() { return sandbox().pcm; }

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

TEST_F(FaultStream, TimedStreamFollowsTheCardsClockAndMeasuresItsDelay) {
  const auto t0 = Clock::now();
  auto stream = start("velmaris_timed");
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->paced());
  std::this_thread::sleep_for(600ms);
  const double elapsed_periods = std::chrono::duration<double>(Clock::now() - t0).count() * 40;
  const int periods = seen->periods.load();
  // A buffer's worth ahead, then one period each time the card has played one.
  EXPECT_GE(periods, elapsed_periods * 0.7);
  EXPECT_LE(periods, elapsed_periods + 5);
  EXPECT_EQ(seen->hard_failures(), 0);
  // The period is played after what is already queued: at most the buffer (3 periods).
  EXPECT_GT(seen->last_delay_ns.load(), 0);
  EXPECT_LE(seen->last_delay_ns.load(), 76'000'000);
  stream.reset();
  EXPECT_GE(pcm().stat("timed", "frames"), int64_t(periods - 1) * 1200);
}

TEST_F(FaultStream, XrunIsRecoveredInPlace) {
  auto stream = start("velmaris_xrun");
  ASSERT_TRUE(stream);
  ASSERT_TRUE(keeps_playing());
  const long prepares = pcm().stat("xrun", "prepares");
  pcm().cue("xrun", "xrun");
  ASSERT_TRUE(wait_until([&] { return seen->errors_of(K::Xrun) >= 1; }, 2s));
  EXPECT_TRUE(keeps_playing());
  EXPECT_GE(pcm().stat("xrun", "prepares"), prepares + 1);  // recovered by preparing again
  EXPECT_EQ(pcm().stat("xrun", "prepares") - prepares, seen->errors_of(K::Xrun));
  EXPECT_EQ(seen->hard_failures(), 0);  // nothing but the xrun: the stream goes on
}

TEST_F(FaultStream, SuspendResumesAndPlaysOn) {
  auto stream = start("velmaris_suspend");
  ASSERT_TRUE(stream);
  ASSERT_TRUE(keeps_playing());
  pcm().cue("suspend", "suspend");
  ASSERT_TRUE(wait_until([&] { return pcm().stat("suspend", "resumes") == 1; }, 2s));
  EXPECT_TRUE(keeps_playing());
  EXPECT_EQ(seen->hard_failures(), 0);
}

TEST_F(FaultStream, DisconnectIsReportedOnceAndEndsTheStream) {
  auto stream = start("velmaris_disconnect");
  ASSERT_TRUE(stream);
  ASSERT_TRUE(keeps_playing());
  pcm().cue("disconnect", "disconnect");
  ASSERT_TRUE(wait_until([&] { return seen->errors_of(K::DeviceNotAvailable) == 1; }, 2s));
  std::this_thread::sleep_for(50ms);
  const int periods = seen->periods.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(seen->periods.load(), periods);
  EXPECT_EQ(seen->hard_failures(), 1);
}

TEST_F(FaultStream, StallIsReportedOnceAfterTheTimeout) {
  auto stream = start("velmaris_stall", 300);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(keeps_playing());
  const auto stalled_at = Clock::now();
  pcm().cue("stall", "stall", 1);
  ASSERT_TRUE(wait_until([&] { return seen->errors_of(K::StreamInvalidated) == 1; }, 3s));
  EXPECT_GE(Clock::now() - stalled_at, 250ms);
  pcm().cue("stall", "stall", 0);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(seen->errors_of(K::StreamInvalidated), 1);
  EXPECT_EQ(seen->hard_failures(), 1);
}

TEST_F(FaultStream, EagainBurstIsRiddenAndEndlessEagainFollowsTheStallRule) {
  {
    auto stream = start("velmaris_eagain", 300);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(keeps_playing());
    pcm().cue("eagain", "eagain", 5);
    EXPECT_TRUE(keeps_playing(300ms));
    EXPECT_EQ(seen->hard_failures(), 0);
  }
  seen = std::make_shared<Seen>();
  auto stream = start("velmaris_eagain_end", 300);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(keeps_playing());
  const auto refused_at = Clock::now();
  pcm().cue("eagain_end", "eagain", 1'000'000'000);
  ASSERT_TRUE(wait_until([&] { return seen->errors_of(K::StreamInvalidated) == 1; }, 3s))
      << "a device that keeps answering EAGAIN is never given up";
  EXPECT_GE(Clock::now() - refused_at, 250ms);
  std::this_thread::sleep_for(200ms);
  // Reported once; fed nothing meanwhile, the card may also have run dry.
  EXPECT_EQ(seen->errors_of(K::StreamInvalidated), 1);
  EXPECT_EQ(seen->hard_failures(), 1);
  pcm().cue("eagain_end", "eagain", 0);
}

TEST_F(FaultStream, ChainOverAClocklessPcmIsPacedAndMeasured) {
  const auto t0 = Clock::now();
  auto stream = start("velmaris_clockless");
  ASSERT_TRUE(stream);
  std::this_thread::sleep_for(500ms);
  const double elapsed_periods = std::chrono::duration<double>(Clock::now() - t0).count() * 40;
  EXPECT_TRUE(stream->paced());
  // Before it noticed: a few periods at once; then one per 25 ms, not as fast as the CPU goes.
  EXPECT_LE(seen->periods.load(), elapsed_periods + 10);
  EXPECT_GE(seen->periods.load(), elapsed_periods * 0.7);
  EXPECT_GT(seen->last_delay_ns.load(), 0);
  EXPECT_EQ(seen->hard_failures(), 0);
}

// ---------------------------------------------------------------------------------------------
// Through the driver and the engine

class FaultDriver : public ::testing::Test {
 protected:
  void SetUp() override { sandbox(); }
  const fakes::FaultPcm& pcm() { return sandbox().pcm; }
};

TEST_F(FaultDriver, DefaultDeviceWhileAnotherThreadReloadsTheConfiguration) {
  // The playback session opens outputs from its own thread while the control worker lists
  // devices: reading the default must hold the configuration it reads.
  std::atomic<bool> stop{false};
  std::atomic<int> found{0}, missing{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (alsa::default_device()) ++found;
      else ++missing;
    }
  });
  for (int i = 0; i < 60; ++i) {
    sandbox().write_config();
    ASSERT_FALSE(alsa::open_host());
    std::this_thread::sleep_for(5ms);
  }
  stop = true;
  reader.join();
  EXPECT_GT(found.load(), 0);
  EXPECT_EQ(missing.load(), 0);
}

TEST_F(FaultDriver, ParameterFailuresKeepTheKindOfTheirErrno) {
  const struct {
    int err;
    AudioErrorCode code;
  } cases[] = {
      {EINVAL, AudioErrorCode::UnsupportedConfig},
      {EBUSY, AudioErrorCode::DeviceBusy},
      {ENODEV, AudioErrorCode::DeviceMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    pcm().cue("hwp", "hw_params", c.err);
    auto opened = open_selected(testing::selection("alsa:velmaris_hwp", 48000, BufferRequest::fixed(480)), nullptr);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, c.code);
  }
  pcm().cue("hwp", "hw_params", 0);
  EXPECT_TRUE(open_selected(testing::selection("alsa:velmaris_hwp", 48000, BufferRequest::fixed(480)), nullptr).ok());
}

TEST_F(FaultDriver, SixtyFourChannelInterfaceOffersEveryPair) {
  auto caps = PlatformDriver().capabilities(testing::selection("alsa:velmaris_wide"));
  ASSERT_TRUE(caps.ok()) << caps.error().message;
  bool has_64 = false, has_2 = false;
  for (const auto& f : caps->formats) {
    has_64 = has_64 || f.channels == 64;
    has_2 = has_2 || f.channels == 2;
  }
  EXPECT_TRUE(has_64);
  EXPECT_TRUE(has_2);
  for (std::array<uint16_t, 2> pair : {std::array<uint16_t, 2>{40, 41}, std::array<uint16_t, 2>{62, 63}}) {
    auto sel = testing::selection("alsa:velmaris_wide", 48000, BufferRequest::fixed(480));
    sel.channels = pair;
    ASSERT_TRUE(validate_selection(sel, *caps).ok()) << pair[0];
    auto opened = open_selected(sel, nullptr);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ((*opened)->effective().channels, 64);
  }
  // The fewest channels that hold the pair: a stereo pair opens two.
  auto opened = open_selected(testing::selection("alsa:velmaris_wide", 48000, BufferRequest::fixed(480)), nullptr);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((*opened)->effective().channels, 2);
}

TEST_F(FaultDriver, EngineRecoversAnXrunInPlaceAndGivesUpOnAnUnpluggedNamedDevice) {
  auto engine = AudioEngine::start().value();
  auto state = engine.configure(testing::selection("alsa:velmaris_named", 48000, BufferRequest::fixed(1200)), 1);
  ASSERT_TRUE(state.ok()) << state.error().message;
  ASSERT_EQ(state->phase(), "ready");
  const long opens = pcm().stat("named", "opens");

  pcm().cue("named", "xrun");
  ASSERT_TRUE(wait_until(
      [&] {
        auto s = engine.snapshot();
        return s.ok() && s->latency && s->latency->reported_incidents >= 1;
      },
      2s));
  auto after_xrun = engine.snapshot();
  ASSERT_TRUE(after_xrun.ok());
  EXPECT_EQ(after_xrun->phase(), "ready");
  EXPECT_EQ(pcm().stat("named", "opens"), opens) << "an xrun does not reopen the device";

  pcm().cue("named", "disconnect");
  ASSERT_TRUE(wait_until([&] { return engine.snapshot()->phase() == "error"; }, 2s));
  auto lost = engine.snapshot();
  ASSERT_TRUE(lost.ok());
  EXPECT_FALSE(lost->effective);
  ASSERT_TRUE(lost->error);
  EXPECT_EQ(*lost->error, (AudioError{AudioErrorCode::DeviceMissing,
                                      "Appareil audio déconnecté. Reconnectez-le ou choisissez une autre sortie."}));
  EXPECT_EQ(pcm().stat("named", "opens"), opens) << "a named device that went away is not reopened";
}

TEST_F(FaultDriver, EngineReopensAStalledOutputOnce) {
  auto engine = AudioEngine::start().value();
  auto state = engine.configure(testing::selection("alsa:velmaris_stalled", 48000, BufferRequest::fixed(1200)), 1);
  ASSERT_TRUE(state.ok()) << state.error().message;
  ASSERT_TRUE(wait_until([&] { return pcm().stat("stalled", "starts") == 1; }, 2s));  // the buffer is full: it plays
  const long starts = 1;

  // The stream gives up after its 3 s bound and reports it; the controller reopens the device.
  pcm().cue("stalled", "stall", 1);
  ASSERT_TRUE(wait_until([&] { return pcm().stat("stalled", "starts") > starts; }, 6s));
  pcm().cue("stalled", "stall", 0);
  std::this_thread::sleep_for(500ms);
  auto s = engine.snapshot();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->phase(), "ready");
  EXPECT_FALSE(s->error);
  EXPECT_EQ(pcm().stat("stalled", "starts"), starts + 1) << "one stall, one report, one reopen";
  const long frames = pcm().stat("stalled", "frames");
  EXPECT_TRUE(wait_until([&] { return pcm().stat("stalled", "frames") > frames + 4800; }, 2s));
}

TEST_F(FaultDriver, PlayerOnACardThatStoppedEndsWithTheOutputError) {
  LocalMedia media;
  LocalSource source;
  source.input = MediaInput::local(testing::sine_fixture(440, 20.0));
  media.sources.push_back(source);
  media.duration = 20.0;
  media.fps = 25;
  std::atomic<int> exits{0};
  auto started = LocalPlayback::start_with(testing::selection("alsa:velmaris_stopped", 48000, BufferRequest::fixed(1200)),
                                           std::move(media), testing::ffmpeg_path(), SessionTiming{},
                                           [&] { exits.fetch_add(1); },
                                           SessionDriver::of(std::make_shared<PlatformDriver>()));
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto player = std::move(*started);
  SessionCommand play;
  play.kind = SessionCommand::Kind::Play;
  ASSERT_TRUE(player->command(play).ok());
  ASSERT_TRUE(wait_until([&] { return pcm().stat("stopped", "frames") > 4800; }, 10s));
  const long starts = pcm().stat("stopped", "starts");

  // The card stops taking data for good: each stream reports it after its 3 s bound and the
  // player rebuilds its output twice, then ends with the error the interface shows.
  pcm().cue("stopped", "stall", 1);
  const bool ended = wait_until([&] { return player->failed(); }, 40s);
  pcm().cue("stopped", "stall", 0);
  ASSERT_TRUE(ended) << "still preparing after " << player->rebuilds(0).first << " rebuilds";
  EXPECT_EQ(*player->stopped_by(), (AudioError{AudioErrorCode::BackendFailed, kRecoveryDriverError}));
  auto s = player->snapshot();
  EXPECT_EQ(s.phase, PlaybackPhase::Error);
  EXPECT_FALSE(s.wants_play);
  EXPECT_EQ(player->rebuilds(0).first, Recovery::kStallReopens);
  EXPECT_EQ(pcm().stat("stopped", "starts"), starts + static_cast<long>(Recovery::kStallReopens));
  EXPECT_TRUE(wait_until([&] { return exits.load() == 1; }, 5s));
}

TEST_F(FaultDriver, SystemDefaultIsReopenedWhenItComesBack) {
  auto engine = AudioEngine::start().value();
  auto state = engine.configure(testing::selection(std::nullopt, 48000, BufferRequest::fixed(1200)), 1);
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(state->effective->device_key, "alsa:default");
  const long starts = pcm().stat("default", "starts");

  // Unplugged, and back 300 ms later: the reopen loop (every 100 ms for a second) finds it.
  pcm().cue("default", "absent", 1);
  pcm().cue("default", "disconnect");
  std::thread back([&] {
    std::this_thread::sleep_for(300ms);
    pcm().cue("default", "absent", 0);
  });
  const bool reopened = wait_until(
      [&] {
        auto s = engine.snapshot();
        return s.ok() && s->phase() == "ready" && pcm().stat("default", "starts") > starts;
      },
      4s);
  back.join();
  ASSERT_TRUE(reopened);
  auto s = engine.snapshot();
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->error);
  const long frames = pcm().stat("default", "frames");
  EXPECT_TRUE(wait_until([&] { return pcm().stat("default", "frames") > frames + 4800; }, 2s)) << "the reopened output plays";
}

}  // namespace
}  // namespace vm::audio
