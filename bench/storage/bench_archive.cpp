// Project archive export and import of one large video (2 GiB unless VELMARIS_BENCH_ARCHIVE_MB
// says otherwise), in MB/s, beside a plain read/write copy of the same file that computes its
// CRC-32: the work the archive writer and reader cannot avoid. All files live in a scratch
// folder under TMPDIR, removed at the end.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "storage/archives/project_archive.hpp"
#include "velmaris/host/events.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kChunk = 64 * 1024;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The fixed seed makes every run of the same size write the same bytes. A failed open or a short
// write throws, and main catches it so that the scratch folder is still removed. The fsync keeps
// the write-back of this file out of the copy that is timed next.
void make_file(const fs::path& path, uint64_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("create " + path.string());
  std::mt19937_64 gen(42);
  std::unique_ptr<uint64_t[]> block(new uint64_t[1 << 17]);  // 1 MiB of noise, repeated with a twist
  for (size_t i = 0; i < (1u << 17); ++i) block[i] = gen();
  for (uint64_t done = 0; done < bytes;) {
    // The block holds 131072 words of 8 bytes, and piece k of the file changes word k % 131072
    // before it is written: with done at 3 MiB, that is word 3. The block is not refilled, so the
    // changes add up and each piece differs from the one before it in one word.
    block[done / (1 << 20) % (1 << 17)] ^= gen();
    size_t n = static_cast<size_t>(std::min<uint64_t>(1 << 20, bytes - done));
    if (::write(fd, block.get(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("write");
    done += n;
  }
  ::fsync(fd);
  ::close(fd);
}

// The baseline: read, CRC-32, write, in the writer's 64 KiB chunks, then fsync.
uint32_t plain_copy(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::unique_ptr<char[]> buf(new char[kChunk]);
  // The running value goes back in with each chunk, so the result covers the whole file and does
  // not depend on the chunk size.
  uLong crc = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.get(), kChunk);
    if (n <= 0) break;
    crc = crc32_z(crc, reinterpret_cast<Bytef*>(buf.get()), static_cast<size_t>(n));
    if (::write(out, buf.get(), static_cast<size_t>(n)) != n) break;
  }
  ::fsync(out);
  ::close(in);
  ::close(out);
  return static_cast<uint32_t>(crc);
}

// With mb at 2048, 4 s against a baseline of 2 s prints 512.0, 1024.0 and x0.50; a factor under 1
// means slower than the copy.
void print(const char* what, double mb, double secs, double base_secs) {
  std::printf("%-34s %8.1f MB/s  (plain copy with CRC-32 %8.1f MB/s, x%.2f of its speed)\n", what, mb / secs,
              mb / base_secs, base_secs / secs);
}

}  // namespace

int main() {
  uint64_t mb = 2048;
  if (const char* v = std::getenv("VELMARIS_BENCH_ARCHIVE_MB")) mb = std::strtoull(v, nullptr, 10);
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmaris-bench-archive-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  // mkdtemp fills in the name inside tmpl itself, so root can only be taken after it.
  fs::path root = tmpl;
  ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  int status = 0;
  try {
    fs::path video = root / "film.mp4";
    make_file(video, mb << 20);
    std::string doc_path = (root / "Film.rezeru").string();
    { std::FILE* f = std::fopen(doc_path.c_str(), "w"); std::fputs("{\"id\":\"bench\"}", f); std::fclose(f); }

    auto t0 = Clock::now();
    plain_copy(video, root / "copy.mp4");
    double base = seconds_since(t0);
    fs::remove(root / "copy.mp4");

    vm::host::EventBus events;
    fs::path archive = root / "Film.zododaraz";
    t0 = Clock::now();
    vm::archives::export_project_archive({"bench", doc_path, video.string(), archive.string()}, events);
    double exp = seconds_since(t0);

    // The import gets a baseline of its own, timed just before it, so that a change in the
    // machine's load since the export does not skew its ratio.
    t0 = Clock::now();
    plain_copy(video, root / "copy.mp4");
    double base2 = seconds_since(t0);
    fs::remove(root / "copy.mp4");
    // With the source gone, the import has only the archive to read from, and the disk has room
    // for the unpacked video.
    fs::remove(video);

    t0 = Clock::now();
    vm::archives::import_project_archive({archive.string(), (root / "imported").string(), "bench2"}, events);
    double imp = seconds_since(t0);

    std::printf("archive of a %llu MiB video\n", static_cast<unsigned long long>(mb));
    print("export_project_archive", static_cast<double>(mb), exp, base);
    print("import_project_archive", static_cast<double>(mb), imp, base2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_archive: %s\n", e.what());
    status = 1;
  }
  // The error_code form does not throw, so a failed removal leaves the exit status as it was.
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
