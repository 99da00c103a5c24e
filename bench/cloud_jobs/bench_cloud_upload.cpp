// A separation upload of 1 GiB (VELMARIS_BENCH_UPLOAD_MB) by the direct road to the loopback
// fakes (the service's upload address, the presigned store's PUT, the job creation), beside
// `curl -s -T` of the same file to the same store (goal: ours at least 0.8x curl's speed). The
// progress events go to a bus that only counts them. Scratch files live under TMPDIR.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio_jobs/audio_separation/separation_client.hpp"
#include "job_service.hpp"
#include "presigned_store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Writes one noise file, then in each of two rounds times our upload and curl's, keeping the
// faster time of each side. Both sides end in the same in-process store, whose byte counts are
// checked before a ratio is printed. A failure sets rc and leaves the loop, so the scratch folder
// is removed on that road too.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// std::system gives a wait status, not an exit code: -1 means no child was made, and a shell ended
// by a signal fails WIFEXITED.
bool run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// The fixed seed gives the same bytes on each run. Blocks are 1 MiB (131072 words of 8 bytes) and
// the last is cut to fit: 2.5 MiB is written as 1, 1 and 0.5.
void write_noise(const fs::path& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  std::mt19937_64 gen(7);
  for (uint64_t done = 0; done < bytes;) {
    for (auto& v : block) v = gen();
    const uint64_t n = std::min<uint64_t>(bytes - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

}  // namespace

int main() {
  const char* mb_var = std::getenv("VELMARIS_BENCH_UPLOAD_MB");
  const uint64_t bytes = (mb_var && *mb_var ? std::strtoull(mb_var, nullptr, 10) : 1024) * 1024 * 1024;
  std::string tmpl = (fs::temp_directory_path() / "velmaris-bench-upload-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path file = dir / "separation" / "audio.wav";
  fs::create_directories(file.parent_path());
  write_noise(file, bytes);

  // The service is built on the store, so the store must be declared first and is destroyed after
  // it.
  vm::test::FakePresignedStore store(false);
  vm::test::FakeJobService service(store);
  vm::audio_separation::CloudJobConfig config;
  config.cloud_origin = service.origin();
  config.allow_loopback = true;
  vm::host::EventBus bus;
  std::atomic<uint64_t> events{0};
  bus.add_sink([&events](const vm::host::Event&) { events.fetch_add(1); });
  const vm::audio_separation::SeparationUploadArgs args{file.string(), "bench-token", R"({"mode":"voice_mne"})", service.origin()};

  double ours = 1e9, curl = 1e9;
  int rc = 0;
  for (int round = 0; round < 2 && rc == 0; ++round) {
    auto t0 = Clock::now();
    const auto r = vm::audio_separation::upload_audio_for_separation(args, (dir / "separation").string(), bus, config);
    ours = std::min(ours, seconds_since(t0));
    if (!std::holds_alternative<vm::audio_separation::UploadResponse>(r)) {
      std::printf("upload failed: %s\n", vm::to_compact(vm::audio_separation::to_json(std::get<vm::audio_separation::UploadError>(r))).c_str());
      rc = 1;
      break;
    }
    t0 = Clock::now();
    // The quotes keep the shell from acting on characters such as & in the address.
    if (!run("curl -s -o /dev/null -T '" + file.string() + "' '" + store.presign("curl-" + std::to_string(round)) + "'")) {
      std::printf("curl failed\n");
      rc = 1;
      break;
    }
    curl = std::min(curl, seconds_since(t0));
  }
  // Both sides send the bare file, so the sizes must match exactly; a cut transfer would otherwise
  // pass for a fast one.
  for (const auto& s : store.seen())
    if (s.bytes != bytes) {
      std::printf("store received %llu bytes of %llu\n", static_cast<unsigned long long>(s.bytes),
                  static_cast<unsigned long long>(bytes));
      rc = 1;
    }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (rc) return rc;
  const double mb = static_cast<double>(bytes) / 1e6;
  // Times are inverse to speeds: curl at 1.0 s and ours at 1.25 s give 0.80, which just passes.
  const double ratio = curl / ours;
  // The counter ran over both rounds, hence the halving.
  std::printf("separation upload %.0f MB: ours %.0f MB/s (%llu progress events), curl -T %.0f MB/s, ratio %.2fx (goal >= 0.80x)\n",
              mb, mb / ours, static_cast<unsigned long long>(events.load() / 2), mb / curl, ratio);
  return ratio >= 0.8 ? 0 : 1;
}
