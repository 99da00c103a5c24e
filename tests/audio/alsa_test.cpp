// Runs the ALSA back end against PCMs defined by a configuration of the test's own: file PCMs
// (over the null PCM) that capture what the engine plays. No sound card is needed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support.hpp"
#include "velmaris/audio/alsa.hpp"
#include "velmaris/audio/callback.hpp"
#include "velmaris/audio/selection.hpp"
#include "velmaris/audio/worker.hpp"

namespace vm::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RenderLog;
using testing::TestPlayback;

// Owns a temporary directory holding the ALSA configuration and both capture files; the directory
// goes away with it.
struct AlsaSandbox {
  fs::path dir;
  fs::path capture;
  fs::path default_capture;

  AlsaSandbox() {
    char tmpl[] = "/tmp/velmaris-alsa-XXXXXX";
    // mkdtemp fills in the X characters in place, so the template has to be a writable array.
    dir = mkdtemp(tmpl);
    capture = dir / "capture.raw";
    default_capture = dir / "default.raw";
    const fs::path conf = dir / "asound.conf";
    std::ofstream f(conf);
    // The system configuration is included first to keep alsa-lib's standard definitions. The hint
    // makes the capture PCM show up in device listings, and the "!" replaces the existing default
    // instead of merging with it.
    f << "</usr/share/alsa/alsa.conf>\n"
      << "pcm.velmaris_test_file {\n"
      << "  type file\n  slave.pcm \"null\"\n  file \"" << capture.string() << "\"\n  format \"raw\"\n"
      << "  hint { show on description \"Velmaris capture de test\" }\n}\n"
      << "pcm.!default {\n"
      << "  type file\n  slave.pcm \"null\"\n  file \"" << default_capture.string() << "\"\n  format \"raw\"\n}\n";
    // Closed before the path is published, so ALSA cannot read a half-flushed configuration.
    f.close();
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  ~AlsaSandbox() { fs::remove_all(dir); }
};

// Built on the first call and shared by the whole process, since the environment variable it sets
// is process-wide too. The directory is removed at exit.
AlsaSandbox& sandbox() {
  static AlsaSandbox s;
  return s;
}

class Alsa : public ::testing::Test {
 protected:
  // The sandbox must exist before a test touches ALSA. Removing the old capture ensures that a
  // test reads only its own sound; the default PCM's file is left alone.
  void SetUp() override {
    sandbox();
    fs::remove(sandbox().capture);
  }
};

// A missing file gives an empty vector. The division drops an incomplete last float, which can
// occur while the stream is still writing.
std::vector<float> read_floats(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Frames of the left channel from the first non-zero one to the last, once the capture holds a
// run of silence after it (the sound has ended), waiting at most `limit`.
bool wait_for_sound_end(const fs::path& p, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The capture grows while it is watched, so each pass reads the whole file again.
  while (std::chrono::steady_clock::now() < until) {
    const auto s = read_floats(p);
    size_t last = 0;
    bool any = false;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
      if (s[i] != 0.0f) {
        // Samples are interleaved left and right, so the sample index is halved to get a frame
        // index.
        last = i / 2;
        any = true;
      }
    // 4800 frames are 100 ms at 48 kHz: with the last sound at frame 50000, the capture must hold
    // more than 54800 frames.
    if (any && s.size() / 2 > last + 4800) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The controller is generic over its driver, bound at compile time.
static_assert(OutputDriver<PlatformDriver>);
static_assert(OutputDriver<testing::FakeDriver>);
static_assert(std::is_same_v<Controller, BasicController<PlatformDriver, SteadyClock>>);

// The default of 480 frames is a 10 ms period at 48 kHz.
OutputSelection capture_selection(BufferRequest b = BufferRequest::fixed(480)) {
  return testing::selection("alsa:velmaris_test_file", 48000, b);
}

TEST_F(Alsa, ListingFindsTheHintedCapturePcm) {
  PlatformDriver driver;
  auto list = driver.enumerate(AudioHost::Alsa);
  ASSERT_TRUE(list.ok()) << list.error().message;
  // Points into the list, so it is valid only as long as the list is.
  const OutputDevice* found = nullptr;
  for (const auto& d : *list)
    if (d.key == "alsa:velmaris_test_file") found = &d;
  ASSERT_NE(found, nullptr) << to_text(*list);
  EXPECT_EQ(found->name, "Velmaris capture de test");
  EXPECT_EQ(found->host, AudioHost::Alsa);
  EXPECT_FALSE(found->is_default);
  EXPECT_FALSE(found->ambiguous);

  EXPECT_EQ(driver.enumerate(AudioHost::Wasapi).error(),
            (AudioError{AudioErrorCode::HostUnavailable,
                        "Ce système audio n’est pas disponible dans ce build ou sur cette plateforme."}));
}

TEST_F(Alsa, CapabilitiesOfTheCapturePcm) {
  auto caps = PlatformDriver().capabilities(capture_selection());
  ASSERT_TRUE(caps.ok()) << caps.error().message;
  EXPECT_EQ(caps->default_rate, 48000u);
  EXPECT_EQ(caps->default_channels, 2);
  EXPECT_FALSE(caps->driver_panel);
  bool stereo_float = false, listed_u24 = false;
  // A single format entry has to meet all the stereo conditions at once; matches spread over
  // several entries do not count.
  for (const auto& f : caps->formats) {
    stereo_float = stereo_float || (f.channels == 2 && f.sample_format == "f32" && f.min_rate <= 48000 &&
                                    f.max_rate >= 48000);
    listed_u24 = listed_u24 || f.sample_format == "u24";
  }
  EXPECT_TRUE(stereo_float);
  EXPECT_TRUE(listed_u24);  // listed even though no stream plays it
  EXPECT_TRUE(validate_selection(capture_selection(), *caps).ok());
}

TEST_F(Alsa, UnknownDeviceIsMissing) {
  auto sel = testing::selection("alsa:velmaris_no_such_pcm");
  auto opened = open_selected(sel, nullptr);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, AudioErrorCode::DeviceMissing);
  EXPECT_EQ(opened.error().message, "La sortie choisie est déconnectée. Rebranchez-la ou choisissez une autre sortie.");
  EXPECT_EQ(PlatformDriver().capabilities(sel).error().code, AudioErrorCode::DeviceMissing);
}

// The inner block closes the output before the capture is analysed, so the file no longer changes.
TEST_F(Alsa, TestToneIsCapturedAsOneSecondOf440Hz) {
  {
    auto opened = open_selected(capture_selection(), nullptr);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    const auto& eff = (*opened)->effective();
    EXPECT_EQ(eff.device_key, "alsa:velmaris_test_file");
    EXPECT_EQ(eff.sample_rate, 48000u);
    EXPECT_EQ(eff.callback_frames, 480u);
    EXPECT_EQ(eff.channels, 2);
    EXPECT_EQ(eff.requested, capture_selection());
    (*opened)->telemetry()->test_tone = true;
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(wait_for_sound_end(sandbox().capture, 10s));
    EXPECT_FALSE((*opened)->telemetry()->failed());
  }
  const auto samples = read_floats(sandbox().capture);
  // One second of stereo is 96000 samples; more are needed because silence follows the tone.
  ASSERT_GT(samples.size(), 2u * 48000);
  const size_t frames = samples.size() / 2;
  // Starting at the frame count means "no sound found", which the check after the loop catches
  // before the tone's start is computed.
  size_t first = frames, last = 0;
  for (size_t i = 0; i < frames; ++i) {
    ASSERT_EQ(samples[2 * i], samples[2 * i + 1]) << "both channels carry the tone";
    if (samples[2 * i] != 0.0f) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, frames);
  // The tone's first frame is sin(0) = 0, so it starts one frame before the first non-zero one.
  const size_t start = first - 1;
  EXPECT_EQ(last - start + 1, 48000u);
  double sum_sq = 0;
  float peak = 0;
  int crossings = 0;
  for (size_t i = start; i <= last; ++i) {
    const float v = samples[2 * i];
    peak = std::max(peak, std::fabs(v));
    // Leaves out 240 frames (5 ms) at each end, so the edges do not affect the level. That leaves
    // 48000 - 480 = 47520 frames, the divisor used for the mean below.
    if (i >= start + 240 && i + 240 <= last) sum_sq += double(v) * v;
    // Zero counts as positive, so a sample of exactly zero cannot add a crossing twice.
    if (i > start && (samples[2 * (i - 1)] < 0) != (v < 0)) ++crossings;
  }
  EXPECT_NEAR(crossings, 880, 2);  // 440 Hz over one second
  EXPECT_LE(peak, 0.05f);
  EXPECT_GT(peak, 0.0499f);
  const double rms = std::sqrt(sum_sq / double(48000 - 480));
  // A sine's RMS is its peak over the square root of two, here about 0.0354.
  EXPECT_NEAR(rms, 0.05 / std::sqrt(2.0), 0.0005);
}

TEST_F(Alsa, PacedStreamReportsLatencyAndNullDeviceKeyOpensTheDefault) {
  auto opened = open_selected(testing::selection(std::nullopt, std::nullopt, BufferRequest::default_size()), nullptr);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  const auto& eff = (*opened)->effective();
  EXPECT_EQ(eff.device_key, "alsa:default");
  // The request is kept as it was made, still without device or rate, while the effective fields
  // hold what was resolved.
  EXPECT_EQ(eff.requested.device_key, std::nullopt);
  EXPECT_EQ(eff.requested.sample_rate, std::nullopt);
  EXPECT_EQ(eff.sample_rate, 48000u);
  ASSERT_TRUE(eff.callback_frames);
  std::this_thread::sleep_for(1200ms);
  const auto report = (*opened)->telemetry()->report(1, eff.requested.buffer, eff.sample_rate, 1.2);
  ASSERT_TRUE(report.output_median_ms) << to_text(report);
  // A few periods are queued ahead of the virtual device clock.
  const double period_ms = *eff.callback_frames * 1000.0 / 48000;
  EXPECT_GT(*report.output_median_ms, 0.0);
  // With 480-frame periods, for example, the bound is 4 * 10 + 1 = 41 ms.
  EXPECT_LE(*report.output_median_ms, period_ms * 4 + 1);
}

TEST_F(Alsa, SessionOutputRendersTheSessionAndFreesItOnTheClosingThread) {
  auto log = std::make_shared<RenderLog>();
  {
    auto opened = PlatformDriver().open_playback(capture_selection(), std::make_unique<TestPlayback>(log));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    std::this_thread::sleep_for(300ms);
    // 300 ms hold about thirty 10 ms periods; asking for more than five leaves room for a slow
    // machine.
    EXPECT_GT(log->renders.load(), 5);
    EXPECT_EQ(log->last_frames.load(), 480u);
    EXPECT_GE(log->last_delay.load(), 0);
    EXPECT_FALSE(log->destroyed.load());
  }
  EXPECT_TRUE(log->destroyed.load());
  // The block ends on the test thread, so the session must be destroyed here and not on the output
  // thread.
  EXPECT_EQ(log->destroyed_on, std::this_thread::get_id());
  const auto samples = read_floats(sandbox().capture);
  ASSERT_GE(samples.size(), 2u * 480 * 5);
  // The very first captured frame is already the session's, with left and right in order and no
  // silence ahead of it.
  EXPECT_EQ(samples[0], 0.25f);
  EXPECT_EQ(samples[1], -0.25f);

  auto wrong_rate = std::make_shared<RenderLog>();
  // The session runs at 44100 Hz against an output of 48000 Hz. Its ownership has been handed
  // over, so it must be destroyed even though the opening is refused.
  auto refused = PlatformDriver().open_playback(capture_selection(), std::make_unique<TestPlayback>(wrong_rate, 44100));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (AudioError{AudioErrorCode::UnsupportedConfig,
                                         "Le plan doit utiliser la fréquence négociée de la sortie."}));
  EXPECT_TRUE(wrong_rate->destroyed.load());
}

TEST_F(Alsa, EngineConfiguresTestsAndPlaysTheCompletionSound) {
  auto started = AudioEngine::start();
  ASSERT_TRUE(started.ok());
  auto engine = std::move(started).value();
  // A period other than the usual 480 frames, which the effective state must report unchanged.
  auto state = engine.configure(capture_selection(BufferRequest::fixed(441)), 1);
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(state->phase(), "ready");
  EXPECT_EQ(state->effective->callback_frames, 441u);
  ASSERT_TRUE(engine.test_output().ok());
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(wait_for_sound_end(sandbox().capture, 10s));
  auto snap = engine.snapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->phase(), "ready");
  ASSERT_TRUE(snap->latency->output_median_ms) << to_text(*snap);
  ASSERT_TRUE(engine.close(1).ok());
  std::this_thread::sleep_for(100ms);
  // Read now, because the file is removed before the chime is played.
  const auto tone = read_floats(sandbox().capture);
  size_t nonzero = 0;
  for (size_t i = 0; i < tone.size(); i += 2) nonzero += tone[i] != 0.0f;
  // The tone has 48000 frames and its first is zero, which leaves 47999; the margin allows for
  // other samples that land on zero.
  EXPECT_NEAR(double(nonzero), 47999, 2);

  // No held output now: the chime opens a temporary output that housekeeping closes.
  fs::remove(sandbox().capture);
  ASSERT_TRUE(engine.completion_sound(capture_selection(), std::chrono::steady_clock::now()).ok());
  std::this_thread::sleep_for(2000ms);
  ASSERT_TRUE(fs::exists(sandbox().capture));
  const auto size_after_close = fs::file_size(sandbox().capture);
  std::this_thread::sleep_for(300ms);
  // An output left open would go on writing silence, so a size that stays the same shows that the
  // stream has ended.
  EXPECT_EQ(fs::file_size(sandbox().capture), size_after_close) << "the temporary output is closed";
  const auto chime = read_floats(sandbox().capture);
  CompletionControl control;
  // Renders the same chime offline at the capture's rate, to compare sample by sample.
  CompletionSound reference(48000);
  control.request();
  std::vector<StereoFrame> want;
  // The request reaches the sound through next_frame, so one frame is taken before playing() is
  // first asked.
  want.push_back(reference.next_frame(control));
  while (reference.playing()) want.push_back(reference.next_frame(control));
  // The stream was already running when the trigger was set: line the two up on their first
  // non-zero frame.
  size_t got_first = 0, want_first = 0;
  while (got_first < chime.size() / 2 && chime[2 * got_first] == 0.0f) ++got_first;
  while (want_first < want.size() && want[want_first].left == 0.0f) ++want_first;
  // Keeps the unsigned subtraction below from wrapping. If the capture starts sounding at frame
  // 481 and the reference at frame 1, the offset is 480.
  ASSERT_GE(got_first, want_first);
  const size_t offset = got_first - want_first;
  // The whole chime must lie within the capture, or the loop would read past its end; an entirely
  // silent capture fails here too.
  ASSERT_GE(chime.size() / 2, offset + want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(chime[2 * (offset + i)], want[i].left) << i;
    ASSERT_EQ(chime[2 * (offset + i) + 1], want[i].right) << i;
  }
  // Nothing may sound after the chime, so it was played only once.
  for (size_t i = offset + want.size(); i < chime.size() / 2; ++i) ASSERT_EQ(chime[2 * i], 0.0f) << i;
}

}  // namespace
}  // namespace vm::audio
