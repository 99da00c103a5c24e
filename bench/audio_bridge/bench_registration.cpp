// Registering a project's local media: 256 distinct files through register_local (probed at most
// 6 at once), cold and then warm (the probe cache holds them all), beside the baseline of the
// same 256 FFprobe runs one after the other in the same run. VELMARIS_BENCH_FILES changes the count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_bridge/media_probe.hpp"
#include "audio_bridge/project.hpp"
#include "velmaris/base/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vm::native_audio_playback;

// Fills a temporary directory with copies of one short tone and times three passes over it: one
// probe after another, a registration with an empty probe cache, and a second one with the cache
// filled. Both registrations share one MediaInfoCache, so the cold pass must come before the warm
// one. The figures are printed as shares of the sequential time.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main() {
  const size_t count = std::getenv("VELMARIS_BENCH_FILES") ? std::stoul(std::getenv("VELMARIS_BENCH_FILES")) : 256;
  const std::string ffmpeg = vm::find_on_path("ffmpeg").value_or("ffmpeg");
  const std::string ffprobe = vm::find_on_path("ffprobe").value_or("ffprobe");
  // The process id keeps runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("velmaris-bench-registration-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path first = dir / "tone0.wav";
  vm::SpawnOptions o;
  o.argv = {ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=r=48000", "-t", "0.2",
            first.string()};
  if (!vm::run_with_timeout(o, std::chrono::seconds(30)).status->success()) {
    std::fprintf(stderr, "cannot make the fixture\n");
    return 1;
  }
  std::vector<std::string> paths{first.string()};
  // Copying gives distinct paths without an FFmpeg run for each; it starts at 1 because tone0 is
  // already in the list.
  for (size_t i = 1; i < count; ++i) {
    const fs::path p = dir / ("tone" + std::to_string(i) + ".wav");
    fs::copy_file(first, p, fs::copy_options::overwrite_existing);
    paths.push_back(p.string());
  }

  auto t = Clock::now();
  // Running first, this also brings FFprobe and the files into the system's page cache, so "cold"
  // below refers to the probe cache alone.
  for (const auto& p : paths)
    if (!probe_local(ffprobe, p)) return 1;
  const double sequential = seconds_since(t);

  vm::audio::MediaInfoCache cache;
  // The same probe as in the baseline, so a file costs the same work on both sides.
  auto probe = [&](const fs::path& p) { return probe_local(ffprobe, p); };
  Project cold("bench", 10, 25);
  t = Clock::now();
  if (!register_local(cold, cache, paths, probe)) return 1;
  const double cold_s = seconds_since(t);
  // A fresh project, so nothing is registered in it yet and the filled cache is all that carries
  // over.
  Project warm("bench", 10, 25);
  t = Clock::now();
  if (!register_local(warm, cache, paths, probe)) return 1;
  const double warm_s = seconds_since(t);

  std::printf("registration of %zu files: cold %.3f s, warm %.4f s; %zu sequential FFprobe runs %.3f s\n", count,
              cold_s, warm_s, count, sequential);
  // If the sequential probes take 10 s, the goals are at most 7 s cold and 0.5 s warm.
  std::printf("cold / sequential = %.2f (goal <= 0.7 on 2 cores), warm / sequential = %.3f (goal <= 0.05)\n",
              cold_s / sequential, warm_s / sequential);
  fs::remove_all(dir);
  return 0;
}
