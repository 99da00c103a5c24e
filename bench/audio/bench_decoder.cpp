// Decoder throughput beside `ffmpeg` run with the decoder's arguments into /dev/null, the time
// from a window's first poll (open or seek) to its first prepared render, and the time from a
// seek to the first sound with one and with fifteen sources beside fifteen bare `ffmpeg`
// decoders started together at the same positions, on sine fixtures made here.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "velmaris/audio/decode.hpp"
#include "velmaris/audio/session.hpp"
#include "velmaris/audio/streaming.hpp"
#include "velmaris/base/child_process.hpp"

namespace {

using namespace vm::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string ffmpeg() {
  if (const char* p = std::getenv("VELMARIS_TEST_FFMPEG")) return p;
  auto found = vm::find_on_path("ffmpeg");
  return found ? *found : "ffmpeg";
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A fake device that renders 256-frame periods in real time and notes when sound first comes
// after a silent period (a seek first fades the old position out).
struct FirstSound {
  std::atomic<bool> armed{false};
  std::atomic<int64_t> at_ns{0};
  bool seen_silence = false;  // device thread only
};

class PacedOutput final : public ActiveOutput {
 public:
  PacedOutput(EffectiveOutput eff, std::unique_ptr<PlaybackCallback> cb, std::shared_ptr<FirstSound> first)
      : eff_(std::move(eff)), cb_(std::move(cb)), first_(std::move(first)) {
    thread_ = std::thread([this] {
      std::vector<StereoFrame> buf(256);
      auto next = Clock::now();
      while (!stop_.load()) {
        const auto now = Clock::now();
        cb_->render_at(std::span<StereoFrame>(buf.data(), buf.size()), uint64_t{0}, now);
        if (first_->armed.load()) {
          const bool silent = std::all_of(buf.begin(), buf.end(), [](const StereoFrame& f) { return f.left == 0.0f; });
          if (silent) {
            first_->seen_silence = true;
          } else if (first_->seen_silence) {
            first_->at_ns.store(now.time_since_epoch().count());
            first_->seen_silence = false;
            first_->armed.store(false);
          }
        }
        next += std::chrono::nanoseconds(256'000'000'000 / 48000);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~PacedOutput() override {
    stop_.store(true);
    thread_.join();
  }
  const EffectiveOutput& effective() const override { return eff_; }
  std::shared_ptr<Telemetry> telemetry() const override { return tm_; }

 private:
  EffectiveOutput eff_;
  std::unique_ptr<PlaybackCallback> cb_;
  std::shared_ptr<FirstSound> first_;
  std::shared_ptr<Telemetry> tm_ = std::make_shared<Telemetry>();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct PacedDriver {
  std::shared_ptr<FirstSound> first = std::make_shared<FirstSound>();
  Result<OutputCapabilities> capabilities(const OutputSelection&) const {
    OutputCapabilities c;
    c.default_rate = 48000;
    return c;
  }
  Result<std::unique_ptr<ActiveOutput>> open_playback(const OutputSelection& s, std::unique_ptr<PlaybackCallback> cb) const {
    EffectiveOutput eff;
    eff.requested = s;
    eff.sample_rate = 48000;
    eff.channels = 2;
    return std::unique_ptr<ActiveOutput>(new PacedOutput(eff, std::move(cb), first));
  }
};

// Milliseconds from `t0` until the device first plays sound.
double wait_first_sound(const FirstSound& first, Clock::time_point t0) {
  const auto deadline = Clock::now() + 10s;
  while (first.armed.load() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  if (first.armed.load()) return -1;
  return (first.at_ns.load() - t0.time_since_epoch().count()) / 1e6;
}

bool run(const std::vector<std::string>& argv) {
  vm::SpawnOptions o;
  o.argv = argv;
  auto r = vm::run_with_timeout(o, 120s);
  return r.status && r.status->success();
}

// A session on `driver` told to play, the picture reported ready at once.
std::shared_ptr<LocalPlayback> start_playing(const std::shared_ptr<PacedDriver>& driver, const LocalMedia& media) {
  auto session = LocalPlayback::start_with(OutputSelection{}, media, ffmpeg(), SessionTiming{}, [] {},
                                           SessionDriver::of(driver));
  if (!session) return nullptr;
  SessionCommand c;
  c.kind = SessionCommand::Kind::Play;
  (void)(*session)->command(c);
  c.kind = SessionCommand::Kind::VideoReady;
  c.generation = 1;
  c.ready = true;
  (void)(*session)->command(c);
  return *session;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The seek positions of every run: the same seeded draw for each, each far enough from the one
// before that every decoder starts again (the worst case; a short forward seek reuses them).
std::vector<double> seek_positions(size_t count, double duration) {
  std::mt19937 rng(20251102);
  std::uniform_real_distribution<double> at(0.5, duration - 3.0);
  std::vector<double> out;
  double last = 0;
  while (out.size() < count) {
    const double x = at(rng);
    if (std::fabs(x - last) < 3.0) continue;
    out.push_back(x);
    last = x;
  }
  return out;
}

struct SeekFigures {
  double first = -1;  // median ms from the seek to the first sound
  double all = -1;    // median ms until every source sounds
};

// A session playing `files` placed together from 0, sought to each position in turn.
SeekFigures session_seeks(const std::vector<fs::path>& files, double duration, const std::vector<double>& at) {
  auto driver = std::make_shared<PacedDriver>();
  LocalMedia media;
  media.duration = duration;
  media.fps = 25;
  media.placements.emplace();
  for (uint32_t i = 0; i < files.size(); ++i) {
    LocalSource src;
    src.input = MediaInput::local(files[i]);
    src.source = i;
    src.media_rate = 48000;
    media.sources.push_back(src);
    SourcePlacement p;
    p.id = "s" + std::to_string(i);
    p.source = i;
    p.length = duration;
    p.gain = 1.0f / static_cast<float>(files.size());
    media.placements->push_back(p);
  }
  driver->first->armed.store(true);
  auto s = start_playing(driver, media);
  if (!s) return {};
  (void)wait_first_sound(*driver->first, Clock::now());
  SessionCommand c;
  c.ready = true;
  std::vector<double> first, all;
  for (double x : at) {
    std::this_thread::sleep_for(700ms);
    const auto t0 = Clock::now();
    c.kind = SessionCommand::Kind::Seek;
    c.seconds = x;
    auto g = s->command(c);
    if (!g) continue;
    c.kind = SessionCommand::Kind::VideoReady;
    c.generation = *g;
    (void)s->command(c);
    // The first period of the new position played is the first sound; every source sounds once
    // none is left silent.
    bool sounded = false;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      const SessionSnapshot snap = s->snapshot();
      if (snap.generation != *g || snap.phase != PlaybackPhase::Playing) continue;
      if (!sounded) first.push_back(1000 * seconds_since(t0));
      sounded = true;
      if (snap.late_sources.empty()) {
        all.push_back(1000 * seconds_since(t0));
        break;
      }
    }
  }
  s->shutdown();
  return {median(first), median(all)};
}

// Fifteen bare `ffmpeg` decoders started together at each position: median ms until every one
// has written the 0.3 s that a session primes before it sounds.
double bare_seeks(const std::vector<fs::path>& files, const std::vector<double>& at) {
  std::vector<double> all;
  const size_t prime_bytes = static_cast<size_t>(0.3 * 48000) * 8;
  for (double x : at) {
    const auto t0 = Clock::now();
    std::vector<vm::ChildProcess> children;
    for (const fs::path& f : files) {
      vm::SpawnOptions o;
      o.argv = {ffmpeg(), "-nostdin", "-hide_banner", "-loglevel", "error", "-ss", std::to_string(x), "-i", f.string(),
                "-map", "0:a:0", "-ac", "2", "-ar", "48000", "-f", "f32le", "-"};
      o.capture_stderr = false;
      children.push_back(vm::ChildProcess::spawn(o));
    }
    std::vector<char> buf(prime_bytes);
    for (auto& child : children) {
      size_t got = 0;
      while (got < prime_bytes) {
        const ssize_t n = ::read(child.stdout_fd(), buf.data() + got, prime_bytes - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    }
    all.push_back(1000 * seconds_since(t0));
    for (auto& child : children) child.kill_and_reap();
  }
  return median(all);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "velmaris-bench-decoder";
  fs::create_directories(dir);
  const fs::path file = dir / "sine-60s-44100.wav";
  if (!fs::exists(file) &&
      !run({ffmpeg(), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100:duration=60", "-ac", "2", file.string()})) {
    std::fprintf(stderr, "cannot make the fixture\n");
    return 1;
  }

  DecodeRequest r;
  r.rate = 48000;
  r.media_rate = 44100;
  // Baseline: FFmpeg alone with the decoder's own arguments, its pipe output replaced by
  // /dev/null, so that the ratio is what reading the pipe and checking the samples adds. The two
  // alternate 21 times; the ratio is the median of each pair's ratio, the two runs of a pair
  // meeting the same moment of the machine (whose other tenants can slow a run by a third), and
  // the first runs also warm the page cache for both.
  auto same_args = r.input_args(MediaInput::local(file));
  if (!same_args || same_args->empty() || same_args->back() != "pipe:1") {
    std::fprintf(stderr, "cannot read the decoder's arguments\n");
    return 1;
  }
  std::vector<std::string> bare_argv{ffmpeg()};
  bare_argv.insert(bare_argv.end(), same_args->begin(), same_args->end() - 1);
  bare_argv.insert(bare_argv.end(), {"-y", "/dev/null"});
  auto plain_ffmpeg = [&] {
    const auto t0 = Clock::now();
    run(bare_argv);
    return seconds_since(t0);
  };
  uint64_t frames = 0;
  auto decoder = [&]() -> double {
    const auto t0 = Clock::now();
    auto d = Decoder::spawn_input(process_command(ffmpeg()), MediaInput::local(file), r);
    if (!d) return -1;
    std::atomic<bool> cancel{false};
    frames = 0;
    for (;;) {
      auto step = (*d)->poll_block(cancel, 50ms);
      if (!step || step->kind == DecodeStep::Kind::Finished) break;
      if (step->kind == DecodeStep::Kind::Block) frames += step->block.length();
    }
    return seconds_since(t0);
  };
  std::vector<double> bare_runs, our_runs;
  constexpr int kPairs = 21;
  std::vector<double> pair_ratios;
  for (int i = 0; i < kPairs; ++i) {
    bare_runs.push_back(plain_ffmpeg());
    our_runs.push_back(decoder());
    if (our_runs.back() < 0) return 1;
    pair_ratios.push_back(our_runs.back() / bare_runs.back());
  }
  const double baseline = median(bare_runs);
  const double ours = median(our_runs);
  auto t0 = Clock::now();
  std::atomic<bool> cancel{false};
  std::printf("decoder: 60 s of PCM in %.3f s (%.0fx real time, median of %d); ffmpeg with the same arguments to /dev/null %.3f s; ratio %.2f, median of the pairs' ratios (goal <= 1.1)\n",
              ours, static_cast<double>(frames) / 48000 / ours, kPairs, baseline, median(pair_ratios));

  // Time to the first prepared render of a window, as a session opening or seeking polls it.
  for (double at : {0.0, 30.0}) {
    MixPlan plan;
    plan.end = 60 * 48000;
    plan.rate = 48000;
    MixSource m;
    m.length = plan.end;
    plan.sources.push_back(m);
    LocalSource s;
    s.input = MediaInput::local(file);
    s.media_rate = 44100;
    auto w = WindowDecoder::create(plan, {s}, 16384, 1.0);
    if (!w) return 1;
    const uint64_t from = static_cast<uint64_t>(at * 48000);
    const uint64_t horizon = static_cast<uint64_t>(0.3 * 48000) + 256;  // prime and one period
    t0 = Clock::now();
    for (;;) {
      auto p = w->poll(from, horizon, 1ms, cancel, ffmpeg());
      if (!p) return 1;
      if (*p) break;
    }
    std::printf("first render %s %.0f s: %.1f ms\n", at == 0 ? "at open," : "after a seek to", at,
                1000 * seconds_since(t0));
  }
  // Through a whole session: from opening (play sent at once) and from a seek to the first
  // sound the device plays; the picture is reported ready right away.
  auto driver = std::make_shared<PacedDriver>();
  LocalMedia media;
  LocalSource src;
  src.input = MediaInput::local(file);
  src.media_rate = 44100;
  media.sources.push_back(src);
  media.duration = 60;
  media.fps = 25;
  driver->first->armed.store(true);
  t0 = Clock::now();
  auto s = start_playing(driver, media);
  if (!s) return 1;
  SessionCommand c;
  c.ready = true;
  const double open_ms = wait_first_sound(*driver->first, t0);
  std::this_thread::sleep_for(500ms);
  driver->first->armed.store(true);
  t0 = Clock::now();
  c.kind = SessionCommand::Kind::Seek;
  c.seconds = 30;
  const uint64_t g = *s->command(c);
  c.kind = SessionCommand::Kind::VideoReady;
  c.generation = g;
  (void)s->command(c);
  const double seek_ms = wait_first_sound(*driver->first, t0);
  std::printf("first sound of a session: %.1f ms after opening, %.1f ms after a seek (prime 300 ms)\n", open_ms,
              seek_ms);
  s->shutdown();

  // Seek to the first sound, fifteen sources beside one, and beside fifteen bare decoders.
  constexpr double kStemSeconds = 30;
  std::vector<fs::path> stems;
  for (int i = 0; i < 15; ++i) {
    const fs::path stem = dir / ("stem-" + std::to_string(i) + ".wav");
    if (!fs::exists(stem) &&
        !run({ffmpeg(), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=frequency=" + std::to_string(220 + 40 * i) + ":sample_rate=48000:duration=30", "-ac", "2",
              "-c:a", "pcm_s16le", stem.string()})) {
      std::fprintf(stderr, "cannot make the stems\n");
      return 1;
    }
    stems.push_back(stem);
  }
  const std::vector<double> at = seek_positions(9, kStemSeconds);
  const SeekFigures one = session_seeks({stems[0]}, kStemSeconds, at);
  const SeekFigures fifteen = session_seeks(stems, kStemSeconds, at);
  const double bare = bare_seeks(stems, at);
  std::printf("seek to first sound, median of %zu: 1 source %.0f ms; 15 sources %.0f ms (%.2fx one source), "
              "all 15 sounding %.0f ms; 15 bare ffmpeg decoders primed %.0f ms (%.2fx)\n",
              at.size(), one.first, fifteen.first, fifteen.first / one.first, fifteen.all, bare, fifteen.first / bare);
  return 0;
}
