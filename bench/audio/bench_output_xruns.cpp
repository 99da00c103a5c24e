// Xruns of our output thread beside `aplay`, with the same period and buffer on the same kind of
// card and at the same real-time priority when the system grants it, while every other core is
// kept busy. The card is the fault-injecting PCM of the sound tests: it keeps time like a card
// and runs dry into an xrun whenever its writer is late; ours are its count, aplay's the
// underruns aplay reports. Short periods (128 frames, 2.7 ms) make lateness show within seconds.
// Usage: bench_output_xruns [seconds per side (20)] [period frames (128)].
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/fakes/alsa_fault_pcm.hpp"
#include "alsa_pcm.hpp"
#include "velmaris/base/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vm::audio;

constexpr uint32_t kRate = 48000;
constexpr unsigned kPeriods = 3;  // what our output asks for

class Silence final : public alsa::StreamHandler {
 public:
  void data(void* buffer, size_t samples, StreamInstant, StreamInstant) noexcept override {
    std::memset(buffer, 0, samples * sizeof(float));
  }
  void error(LibraryErrorKind) noexcept override {}
};

// Spins on every core but one until stopped.
class Load {
 public:
  Load() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i + 1 < n; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~Load() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Whether this process may ask for SCHED_FIFO, as the output thread does.
bool realtime_allowed() {
  bool allowed = false;
  std::thread([&] {
    sched_param sp{};
    sp.sched_priority = 1;
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
  }).join();
  return allowed;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const uint32_t period = argc > 2 ? static_cast<uint32_t>(std::max(64, std::atoi(argv[2]))) : 128;
  const uint32_t buffer = period * kPeriods;

  const auto aplay = vm::find_on_path("aplay");
  if (!aplay) {
    std::printf("output xruns: skipped (aplay not found)\n");
    return 0;
  }
  char tmpl[] = "/tmp/velmaris-bench-xruns-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  {
    std::ofstream f(dir / "asound.conf");
    f << "</usr/share/alsa/alsa.conf>\n"
      << "pcm_type.velmaris_fault { lib \"" << VELMARIS_FAULT_PCM << "\" }\n"
      << "pcm.bench_ours { type velmaris_fault id \"ours\" }\n"
      << "pcm.bench_aplay { type velmaris_fault id \"aplay\" }\n";
  }
  ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  vm::fakes::FaultPcm card(VELMARIS_FAULT_PCM);

  long ours = -1;
  {
    if (auto e = alsa::open_host()) {
      std::fprintf(stderr, "output xruns: %s\n", e->text.value_or("no ALSA host").c_str());
      return 1;
    }
    alsa::StreamConfig config;
    config.channels = 2;
    config.rate = kRate;
    config.period_frames = period;
    auto built = alsa::Stream::build("bench_ours", alsa::SampleFormat::F32, config, std::make_unique<Silence>(), 3000);
    if (alsa::failed(built)) {
      std::fprintf(stderr, "output xruns: %s\n", std::get<1>(built).text.value_or("stream refused").c_str());
      return 1;
    }
    auto stream = std::get<0>(std::move(built));
    Load load;
    if (auto e = stream->start()) {
      std::fprintf(stderr, "output xruns: %s\n", e->text.value_or("start refused").c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ours = card.stat("ours", "xruns");
  }

  long theirs = -1;
  bool rt = false;
  {
    // At the priority our output thread asks for, when the system grants it.
    vm::SpawnOptions o;
    const auto chrt = vm::find_on_path("chrt");
    if (chrt && realtime_allowed()) o.argv = {*chrt, "-f", "70"};
    rt = !o.argv.empty();
    o.argv.insert(o.argv.end(), {*aplay, "-q", "-D", "bench_aplay", "-t", "raw", "-f", "FLOAT_LE", "-c", "2", "-r",
                                 std::to_string(kRate), "--period-size=" + std::to_string(period),
                                 "--buffer-size=" + std::to_string(buffer), "-d", std::to_string(seconds),
                                 "/dev/zero"});
    o.env_set["ALSA_CONFIG_PATH"] = (dir / "asound.conf").string();
    Load load;
    auto r = vm::run_with_timeout(o, std::chrono::seconds(seconds + 30));
    // aplay loads its own copy of the card, whose counters stay in its process: its xruns are
    // the underruns it reports, one line each.
    if (!r.status) std::fprintf(stderr, "aplay: timed out\n");
    theirs = 0;
    for (size_t at = r.err.find("underrun"); at != std::string::npos; at = r.err.find("underrun", at + 1)) ++theirs;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf("output xruns in %d s under load (period %u, buffer %u frames at %u Hz): %ld; aplay%s: %ld", seconds,
              period, buffer, kRate, ours, rt ? " at the same real-time priority" : " at normal priority", theirs);
  if (theirs > 0)
    std::printf(" (%.2fx)\n", static_cast<double>(ours) / static_cast<double>(theirs));
  else
    std::printf("\n");
  return 0;
}
