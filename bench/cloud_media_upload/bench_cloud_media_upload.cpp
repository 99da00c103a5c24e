// A media bundle of 1 GiB (VELMARIS_BENCH_UPLOAD_MB): a share folder of 4-MiB segments and their
// playlists, packed and sent by upload_project_media to the loopback fakes (the service's two
// media paths, the presigned store's PUT), beside `tar -cf` of the same folder followed by
// `curl -s -T` of that archive to the same store (goal: ours at most 1.2x their time). The
// progress events go to a bus that only counts them; each side keeps its best of three rounds.
// Scratch files live under TMPDIR.
#include <httplib.h>
#include <stdlib.h>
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

#include "cloud_media.hpp"
#include "cloud/cloud_media/upload.hpp"
#include "cloud/cloud_media/upload_archive.hpp"
#include "presigned_store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Lays out a share folder as a proxy cache entry, then times our pack-and-send against tar and
// curl over the same folder. The fake service answers the upload-address request with a presigned
// store address named after the current round, so both archives land in one store under different
// key prefixes. A second loop times packing alone. Byte counts are read from the store at the end,
// and a failure in either loop skips the verdict but not the removal of the scratch folder.
constexpr const char* kToken = "bench-token";
// Names the share folder and its .complete marker and is also passed as the upload's key; the
// three have to agree.
constexpr const char* kKey = "benchbundle";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// The seed sets the content, so each segment gets its own bytes and repeated runs get the same
// ones.
void write_noise(const fs::path& path, uint64_t bytes, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  std::mt19937_64 gen(seed);
  for (uint64_t done = 0; done < bytes;) {
    for (auto& v : block) v = gen();
    const uint64_t n = std::min<uint64_t>(bytes - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

// The share folder: segments of 4 MiB (the last one shorter) and a media playlist naming them.
void write_share(const fs::path& share, uint64_t bytes) {
  fs::create_directories(share);
  constexpr uint64_t kSegment = 4ull << 20;
  std::ofstream playlist(share / "output_video.m3u8");
  playlist << "#EXTM3U\n";
  uint64_t n = 0;
  // Each step writes one segment: 1 GiB makes 256, seg_00000.ts to seg_00255.ts, while 10 MiB
  // makes segments of 4, 4 and 2 MiB.
  for (uint64_t done = 0; done < bytes; done += kSegment, ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "seg_%05llu.ts", static_cast<unsigned long long>(n));
    // The segment number seeds the noise, so no two segments share a seed.
    write_noise(share / name, std::min(kSegment, bytes - done), n + 1);
    playlist << "#EXTINF:2,\n" << name << "\n";
  }
  // The temporary stream closes at the end of the statement and the playlist on return, so the
  // folder is fully written before it is packed.
  std::ofstream(share / "master.m3u8") << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2000000\noutput_video.m3u8\n";
}

}  // namespace

int main() {
  const char* mb_var = std::getenv("VELMARIS_BENCH_UPLOAD_MB");
  const uint64_t bytes = (mb_var && *mb_var ? std::strtoull(mb_var, nullptr, 10) : 1024) * 1024 * 1024;
  std::string tmpl = (fs::temp_directory_path() / "velmaris-bench-media-upload-XXXXXX").string();
  // mkdtemp replaces the X's in place, so dir may only be taken from tmpl afterwards.
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);  // the staging folder goes there
  // Lies under the cache home set just above, and is the same folder later handed to
  // upload_project_media.
  const fs::path proxy = dir / "cache" / "app.velmaris" / "proxy";
  const fs::path share = proxy / (std::string("share-") + kKey);
  write_share(share, bytes);
  // Opening the stream is what creates the marker; the file stays empty.
  std::ofstream(proxy / (std::string("share-") + kKey + ".complete")).flush();

  vm::test::FakePresignedStore store(false);
  vm::test::FakeCloudMedia service(kToken);
  // Atomic because main writes it between rounds while the service's handler reads it, possibly on
  // a server thread.
  std::atomic<int> round_no{0};
  // The handler captures the store and round_no by reference and reads the number per request, so
  // one route serves all rounds with the keys ours-0 to ours-2.
  service.route("POST", R"(/api/v1/projects/([^/]+)/media/upload-url)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(vm::to_compact(vm::Json{{"uploadUrl", store.presign("ours-" + std::to_string(round_no.load()))}}),
                    "application/json");
  });
  service.route("POST", R"(/api/v1/projects/([^/]+)/media)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  vm::cloud_media::MediaUploadConfig config;
  config.service.cloud_origin = service.origin();
  config.service.allow_loopback = true;
  vm::host::EventBus bus;
  std::atomic<uint64_t> events{0};
  bus.add_sink([&events](const vm::host::Event&) { events.fetch_add(1); });
  const vm::cloud_media::MediaUploadArgs args{"bench-project", share.string(), kKey, kToken, service.origin()};

  double ours = 1e9, baseline = 1e9;
  uint64_t ours_events = 0;
  int rc = 0;
  const fs::path plain_tar = dir / "plain.tar";
  for (int round = 0; round < 3 && rc == 0; ++round) {
    round_no = round;
    // The event counter runs on over the rounds; the difference gives one round's events, and the
    // last round's figure is the one printed.
    const uint64_t events_before = events.load();
    auto t0 = Clock::now();
    const auto error = vm::cloud_media::upload_project_media(args, proxy.string(), bus, config);
    ours = std::min(ours, seconds_since(t0));
    ours_events = events.load() - events_before;
    // An empty result means success; a value carries the error.
    if (error) {
      std::printf("upload failed: %s\n", vm::to_compact(vm::cloud_media::to_json(*error)).c_str());
      rc = 1;
      break;
    }
    t0 = Clock::now();
    // Both commands run in one timed shell line, and && keeps curl from sending an archive that
    // tar failed to write. With -C and "." the entries get names relative to the share folder.
    if (!run("tar -cf '" + plain_tar.string() + "' -C '" + share.string() + "' . && curl -s -o /dev/null -T '" +
             plain_tar.string() + "' '" + store.presign("plain-" + std::to_string(round)) + "'")) {
      std::printf("tar or curl failed\n");
      rc = 1;
      break;
    }
    baseline = std::min(baseline, seconds_since(t0));
    // Removed after the clock is read, so the deletion is not charged to the baseline and the next
    // round writes a new file.
    fs::remove(plain_tar);
  }
  // The packing alone, beside `tar -cf` alone, to tell the two halves apart.
  double ours_tar = 1e9, plain_tar_only = 1e9;
  for (int round = 0; round < 2 && rc == 0; ++round) {
    const fs::path staged = dir / "staged.tar";
    auto t0 = Clock::now();
    // Returns an error text on failure and nothing on success, so entering the branch means that
    // packing failed.
    if (auto e = vm::cloud_media::write_folder_tar(share.string(), staged.string())) {
      std::printf("tar failed: %s\n", e->c_str());
      rc = 1;
    }
    ours_tar = std::min(ours_tar, seconds_since(t0));
    fs::remove(staged);
    t0 = Clock::now();
    if (!run("tar -cf '" + plain_tar.string() + "' -C '" + share.string() + "' .")) rc = 1;
    plain_tar_only = std::min(plain_tar_only, seconds_since(t0));
    fs::remove(plain_tar);
  }
  uint64_t ours_bytes = 0, plain_bytes = 0;
  // The conditional picks which counter to assign by the key's prefix. It assigns rather than
  // adds, so each counter ends with the size of its last listed upload, not a sum.
  for (const auto& s : store.seen()) (s.key.starts_with("ours-") ? ours_bytes : plain_bytes) = s.bytes;
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (rc) return rc;
  // A lower bound, not an equality: TAR headers and padding and the playlists come on top of the
  // segment bytes.
  if (ours_bytes < bytes || plain_bytes < bytes) {
    std::printf("store received %llu and %llu bytes of at least %llu\n", static_cast<unsigned long long>(ours_bytes),
                static_cast<unsigned long long>(plain_bytes), static_cast<unsigned long long>(bytes));
    return 1;
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  // A ratio of times, so lower is better: 6.0 s against 5.0 s gives 1.20, which just passes.
  const double ratio = ours / baseline;
  std::printf("media bundle upload %.0f MB (TAR and PUT): ours %.2f s (%llu progress events, archive %llu bytes), "
              "tar -cf + curl -T %.2f s (archive %llu bytes), ratio %.2fx (goal <= 1.20x); packing alone: ours %.2f s, "
              "tar -cf %.2f s\n",
              mb, ours, static_cast<unsigned long long>(ours_events), static_cast<unsigned long long>(ours_bytes), baseline,
              static_cast<unsigned long long>(plain_bytes), ratio, ours_tar, plain_tar_only);
  // Only the full upload's ratio decides the exit status; the packing times are printed for
  // information.
  return ratio <= 1.2 ? 0 : 1;
}
