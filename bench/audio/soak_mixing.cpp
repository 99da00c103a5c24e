// Soak: a project session with 15 simultaneous sources playing on a paced fake output for the given
// number of seconds (600 by default). Every 10 s it prints underruns, resident memory and the CPU
// used by the process and its FFmpeg children; at the end it says whether underruns stayed at 0
// and memory flat. Run by hand: soak_mixing [seconds].
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "velmaris/audio/session.hpp"
#include "velmaris/base/child_process.hpp"

namespace {

using namespace vm::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Plays fifteen placements of one generated FLAC through a local playback session whose output is
// a thread rendering into a scratch buffer at the pace of a sound card. Driver gives the session
// that output instead of a device. main makes the file if needed, starts the session, sends Play,
// then VideoReady with the generation Play returned, and polls snapshots. The memory and CPU
// baselines are read after a settling pause, so start-up is left out of the growth shown. The exit
// code depends on errors and underruns; memory is only printed.
class PacedOutput final : public ActiveOutput {
 public:
  PacedOutput(EffectiveOutput eff, std::unique_ptr<PlaybackCallback> cb) : eff_(std::move(eff)), cb_(std::move(cb)) {
    // Started in the constructor's body, when cb_ and stop_ are already initialised, because the
    // loop uses both at once.
    thread_ = std::thread([this] {
      std::vector<StereoFrame> buf(256);
      auto next = Clock::now();
      while (!stop_.load()) {
        cb_->render_at(std::span<StereoFrame>(buf.data(), buf.size()), uint64_t{512}, Clock::now());
        // 5333333 ns per period, added to the previous deadline and not to the current time, so
        // render time and late wake-ups do not add up. After a delay the loop renders without
        // sleeping until it has caught up.
        next += std::chrono::nanoseconds(256'000'000'000 / 48000);
        std::this_thread::sleep_until(next);
      }
    });
  }
  // The thread uses cb_ and stop_ until its loop ends, so it must be joined before the members are
  // destroyed.
  ~PacedOutput() override {
    stop_.store(true);
    thread_.join();
  }
  const EffectiveOutput& effective() const override { return eff_; }
  std::shared_ptr<Telemetry> telemetry() const override { return tm_; }

 private:
  EffectiveOutput eff_;
  std::unique_ptr<PlaybackCallback> cb_;
  std::shared_ptr<Telemetry> tm_ = std::make_shared<Telemetry>();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Accepts whatever selection it is given and answers with 48 kHz; the callback's ownership passes
// to the new output.
struct Driver {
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
    return std::unique_ptr<ActiveOutput>(new PacedOutput(eff, std::move(cb)));
  }
};

// Reads a line such as "VmRSS:   20480 kB": substr(6) drops the label, and stol skips the blanks
// and stops at the unit, giving 20480. Returns -1 when there is no such line.
long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Adds user and system time. For RUSAGE_CHILDREN the kernel counts only children that have ended
// and been waited for, so a decoder still running is not in the figure yet.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  const auto ffmpeg = vm::find_on_path("ffmpeg").value_or("ffmpeg");
  const auto dir = std::filesystem::temp_directory_path() / "velmaris-soak";
  std::filesystem::create_directories(dir);
  // One long mono FLAC (small on disk) read by 15 sources at different offsets.
  const auto file = dir / ("sine-" + std::to_string(seconds + 30) + "s.flac");
  // The length is part of the name, so a later run of the same duration reuses the file and
  // another duration makes its own.
  if (!std::filesystem::exists(file)) {
    vm::SpawnOptions o;
    o.argv = {ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=frequency=330:duration=" + std::to_string(seconds + 30), file.string()};
    vm::run_with_timeout(o, 300s);
  }
  LocalMedia media;
  // Outlasts the 5 s settling pause plus the measured time, leaving about 5 s before playback
  // would reach its end.
  media.duration = seconds + 10;
  media.fps = 25;
  media.placements.emplace();
  for (uint32_t i = 0; i < 15; ++i) {
    LocalSource s;
    s.input = MediaInput::local(file);
    s.source = i;
    s.media_rate = 44100;
    media.sources.push_back(s);
    SourcePlacement p;
    p.id = "s" + std::to_string(i);
    p.source = i;
    // Source i starts i seconds into the file. In a 600 s run the last one reads from 14 s to 624
    // s, within the 630 s generated.
    p.source_start = i;
    p.length = seconds + 10;
    // Fifteen equal shares, so the sum stays within full scale even when the tones line up.
    p.gain = 1.0f / 15;
    media.placements->push_back(p);
  }
  auto session = LocalPlayback::start_with(OutputSelection{}, media, ffmpeg, SessionTiming{}, [] {},
                                           SessionDriver::of(std::make_shared<Driver>()));
  if (!session) {
    std::fprintf(stderr, "start: %s\n", session.error().message.c_str());
    return 1;
  }
  auto& s = *session;
  SessionCommand c;
  c.kind = SessionCommand::Kind::Play;
  const uint64_t g = *s->command(c);
  c.kind = SessionCommand::Kind::VideoReady;
  c.generation = g;
  c.ready = true;
  (void)s->command(c);

  std::this_thread::sleep_for(5s);  // settle before the first memory reading
  const long rss0 = rss_kib();
  const double cpu0 = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  SessionSnapshot snap;
  for (int tick = 1; tick <= seconds * 10; ++tick) {
    // Each deadline is counted from t0, so polling does not drift: 600 s gives 6000 ticks, with a
    // printed line at every hundredth.
    std::this_thread::sleep_until(t0 + tick * 100ms);
    snap = s->snapshot();
    if (snap.error) {
      std::printf("error: %s\n", snap.error->message.c_str());
      return 1;
    }
    if (tick % 100 == 0) {
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      const double cpu = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN) - cpu0;
      std::printf("%5.0f s: position %6.2f s, underruns %llu, rss %ld KiB, cpu %.1f %% of one core\n", wall,
                  snap.position,
                  static_cast<unsigned long long>(snap.underruns), rss_kib(), 100 * cpu / wall);
      std::fflush(stdout);
    }
  }
  const long rss1 = rss_kib();
  std::printf("underruns %llu (goal 0), rss %ld -> %ld KiB (%+.1f %%)\n",
              static_cast<unsigned long long>(snap.underruns), rss0, rss1, 100.0 * (rss1 - rss0) / rss0);
  s->shutdown();
  return snap.underruns == 0 ? 0 : 1;
}
