// The local engines' two heavy paths, each beside the command-line tools doing the same work:
//  - a download of 1 GiB (VELMARIS_BENCH_DOWNLOAD_MB) from the loopback fake server into a file,
//    beside `curl -s -o` of the same address (goal: ours at least 0.9x curl's speed);
//  - the digest check and unpacking of a 500 MB archive (VELMARIS_BENCH_ARCHIVE_MB) into a
//    staging folder renamed into place, beside `sha256sum` then `unzip -q` (goal: at most 1.3x
//    their time).
// Scratch files live under TMPDIR and are removed at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engines/downloads/resumable.hpp"
#include "engines/ffmpeg/install.hpp"
#include "engines/local_separation/runtime.hpp"
#include "range_server.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

uint64_t megabytes(const char* var, uint64_t fallback) {
  const char* v = std::getenv(var);
  return (v && *v ? std::strtoull(v, nullptr, 10) : fallback) * 1024 * 1024;
}

// Runs a command line through the shell (benchmark baselines only); true on exit status 0.
bool run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

std::shared_ptr<std::string> noise(uint64_t bytes) {
  auto s = std::make_shared<std::string>(bytes, '\0');
  std::mt19937_64 gen(7);
  for (uint64_t i = 0; i + 8 <= bytes; i += 8) {
    const uint64_t v = gen();
    std::memcpy(s->data() + i, &v, 8);
  }
  return s;
}

int bench_download(const fs::path& dir) {
  const uint64_t bytes = megabytes("VELMARIS_BENCH_DOWNLOAD_MB", 1024);
  vm::fakes::FakeRangeServer server;
  vm::fakes::RangeFile file;
  file.shared_body = noise(bytes);
  file.piece = 1 << 20;
  server.serve("/big.bin", file);
  const std::string url = server.url("/big.bin");
  std::atomic<bool> never{false};
  vm::downloads::DownloadPolicy policy;
  policy.allow_loopback = true;

  double ours = 1e9, curl = 1e9;
  for (int round = 0; round < 2; ++round) {
    fs::remove(dir / "ours.bin");
    auto t0 = Clock::now();
    vm::downloads::download_to(url, bytes, (dir / "ours.bin").string(), {}, never, never, policy);
    ours = std::min(ours, seconds_since(t0));
    fs::remove(dir / "curl.bin");
    t0 = Clock::now();
    if (!run("curl -s -o '" + (dir / "curl.bin").string() + "' '" + url + "'")) {
      std::printf("curl failed\n");
      return 1;
    }
    curl = std::min(curl, seconds_since(t0));
  }
  if (fs::file_size(dir / "ours.bin") != bytes) {
    std::printf("download incomplete\n");
    return 1;
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  const double ratio = curl / ours;  // speed ratio: ours over curl's
  std::printf("download %.0f MB: ours %.0f MB/s, curl -o %.0f MB/s, ratio %.2fx (goal >= 0.90x)\n", mb, mb / ours,
              mb / curl, ratio);
  return ratio >= 0.9 ? 0 : 1;
}

int bench_install(const fs::path& dir) {
  const uint64_t bytes = megabytes("VELMARIS_BENCH_ARCHIVE_MB", 500);
  // The archive: the program and a few large stored files, as a runtime ships them.
  fs::create_directories(dir / "src");
  {
    std::ofstream(dir / "src/velmaris-separator-py") << "#!/bin/sh\n";
    const auto data = noise(bytes / 4);
    for (int i = 0; i < 4; ++i) std::ofstream(dir / ("src/part" + std::to_string(i) + ".bin"), std::ios::binary) << *data;
  }
  const std::string zip = (dir / "runtime.zip").string();
  if (!run("cd '" + (dir / "src").string() + "' && zip -q -0 -r '" + zip + "' .")) {
    std::printf("zip failed\n");
    return 1;
  }
  FILE* p = ::popen(("sha256sum '" + zip + "'").c_str(), "r");
  char digest[65] = {0};
  if (!p || std::fscanf(p, "%64s", digest) != 1) return 1;
  ::pclose(p);

  double ours = 1e9, tools = 1e9;
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(dir / "ours");
    fs::create_directories(dir / "ours");
    auto t0 = Clock::now();
    vm::verify_sha256_file_with_progress(zip, digest, [](uint64_t, uint64_t) {});
    vm::local_separation::unpack_variant(zip, (dir / "ours/cpu").string(), [](uint64_t, uint64_t) {});
    ours = std::min(ours, seconds_since(t0));
    fs::remove_all(dir / "tools");
    fs::create_directories(dir / "tools");
    t0 = Clock::now();
    if (!run("sha256sum '" + zip + "' >/dev/null && unzip -q -o '" + zip + "' -d '" + (dir / "tools").string() + "'")) {
      std::printf("unzip failed\n");
      return 1;
    }
    tools = std::min(tools, seconds_since(t0));
  }
  const double ratio = ours / tools;
  std::printf("verify+unpack %.0f MB: ours %.2f s, sha256sum+unzip %.2f s, ratio %.2fx (goal <= 1.30x)\n",
              static_cast<double>(bytes) / 1e6, ours, tools, ratio);
  return ratio <= 1.3 ? 0 : 1;
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "velmaris-bench-engine-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  int status = 0;
  try {
    status |= bench_download(dir);
    fs::remove(dir / "ours.bin");
    fs::remove(dir / "curl.bin");
    status |= bench_install(dir);
  } catch (const std::exception& e) {
    std::printf("bench failed: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
