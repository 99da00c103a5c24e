// The loopback media server serving a 1 GiB file to 8 concurrent range readers, in MB/s beside
// a minimal static loopback HTTP server of this benchmark's own serving the same ranges to the
// same readers in the same run (what any local HTTP serving of the file gives; the page-cache
// read of the same ranges is printed for reference only); then the time to
// the first byte of an HLS segment over a fresh connection, beside opening and reading the
// segment's first bytes from disk; then a small GET while 100 connections hold half-sent request
// heads, and the slowest of 50 GETs sent at once, each beside the same GET alone (goal: 100 ms
// at most). VELMARIS_BENCH_MIB changes the file's size.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/media_server/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReaders = 8;
constexpr size_t kChunk = 256 * 1024;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool write_test_file(const std::string& path, uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 7));
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      return false;
    }
  }
  ::fsync(fd);
  ::close(fd);
  return true;
}

int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One GET with a Range; reads the whole answer (until the server closes). The body bytes, or
// -1; *first_byte gets the time to the first byte of the answer.
int64_t ranged_get(uint16_t port, const std::string& target, uint64_t first, uint64_t last,
                   double* first_byte = nullptr) {
  const auto start = Clock::now();
  const int fd = connect_loopback(port);
  if (fd < 0) return -1;
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nRange: bytes=" + std::to_string(first) + "-" + std::to_string(last) +
                          "\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::vector<char> buf(kChunk);
  int64_t total = 0;
  bool got_first = false;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (!got_first && first_byte) *first_byte = seconds_since(start);
    got_first = true;
    total += n;
  }
  ::close(fd);
  return total;
}

// The baseline: a thread per connection, one GET with a "Range: bytes=a-b" head, answered 206
// with pread and send in chunks of kChunk, then the connection is closed. No checks beyond
// what the benchmark's requests need.
class StaticServer {
 public:
  explicit StaticServer(std::string file) : file_(std::move(file)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("static server");
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~StaticServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }
  uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    unsigned long long first = 0, last = 0;
    const auto at = head.find("Range: bytes=");
    const int file = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (at != std::string::npos && file >= 0 &&
        std::sscanf(head.c_str() + at, "Range: bytes=%llu-%llu", &first, &last) == 2 && last >= first) {
      const std::string reply = "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Length: " + std::to_string(last - first + 1) + "\r\nConnection: close\r\n\r\n";
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      std::vector<char> chunk(kChunk);
      for (uint64_t off = first; off <= last;) {
        const ssize_t n = ::pread(file, chunk.data(), std::min<uint64_t>(kChunk, last + 1 - off), static_cast<off_t>(off));
        if (n <= 0 || ::send(fd, chunk.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        off += static_cast<uint64_t>(n);
      }
    }
    if (file >= 0) ::close(file);
    ::close(fd);
  }

  std::string file_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // the acceptor's only
};

double mbps(uint64_t bytes, double secs) { return secs > 0 ? bytes / 1e6 / secs : 0; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  uint64_t mib = 1024;
  if (const char* env = std::getenv("VELMARIS_BENCH_MIB")) mib = std::max<uint64_t>(8, std::strtoull(env, nullptr, 10));
  const uint64_t size = mib << 20;
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmaris-bench-media-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl;
  const std::string file = dir + "/film.mp4";
  const std::string segment = dir + "/segment_video_000.ts";
  if (!write_test_file(file, size) || !write_test_file(segment, 2u << 20)) {
    std::fprintf(stderr, "cannot write the test files in %s\n", dir.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }

  auto secret = std::make_shared<const std::string>(vm::media_server::new_secret());
  vm::media_server::MediaServerTask server(secret);
  server.start();
  const uint16_t port = server.port();
  const uint64_t slice = size / kReaders;

  // Warm the page cache so both runs read from memory, then the direct read.
  auto direct_read = [&] {
    std::vector<std::thread> threads;
    std::atomic<uint64_t> total = 0;
    const auto start = Clock::now();
    for (int r = 0; r < kReaders; ++r)
      threads.emplace_back([&, r] {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buf(kChunk);
        uint64_t done = 0;
        for (uint64_t off = r * slice; off < (r + 1) * slice;) {
          const ssize_t n = ::pread(fd, buf.data(), std::min<uint64_t>(kChunk, (r + 1) * slice - off), off);
          if (n <= 0) break;
          off += n;
          done += n;
        }
        ::close(fd);
        total += done;
      });
    for (auto& t : threads) t.join();
    return mbps(total, seconds_since(start));
  };
  direct_read();
  const double direct = direct_read();

  // The 8 readers against one server; the body bytes each got, summed, in MB/s.
  std::atomic<bool> failed = false;
  auto eight_readers = [&](uint16_t to, const std::string& target) {
    std::atomic<uint64_t> served = 0;
    const auto start = Clock::now();
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&, r] {
        const int64_t n = ranged_get(to, target, r * slice, (r + 1) * slice - 1);
        if (n < static_cast<int64_t>(slice)) failed = true;
        served += n > 0 ? static_cast<uint64_t>(n) : 0;
      });
    for (auto& t : readers) t.join();
    return mbps(served, seconds_since(start));
  };
  const std::string target = "/" + *secret + file;
  // Alternated, the better of two runs each, so that neither side alone meets a busy moment.
  double over_server = 0, over_static = 0;
  {
    StaticServer plain(file);
    for (int round = 0; round < 2; ++round) {
      over_server = std::max(over_server, eight_readers(port, target));
      over_static = std::max(over_static, eight_readers(plain.port(), "/film.mp4"));
    }
  }

  std::printf("media server, %d concurrent range readers over %llu MiB: %.0f MB/s\n", kReaders,
              static_cast<unsigned long long>(mib), over_server);
  std::printf("minimal static loopback server, same readers and ranges:  %.0f MB/s\n", over_static);
  std::printf("ratio server/static: %.2f%s (page-cache read of the same ranges, for reference: %.0f MB/s)\n",
              over_static > 0 ? over_server / over_static : 0, failed ? " (short reads!)" : "", direct);

  // Time to first byte of a 2 MiB HLS segment, fresh connection each time.
  std::vector<double> ttfb, disk;
  const std::string seg_target = "/" + *secret + segment;
  for (int i = 0; i < 200; ++i) {
    double first = 0;
    ranged_get(port, seg_target, 0, (2u << 20) - 1, &first);
    ttfb.push_back(first * 1e3);
    const auto t = Clock::now();
    const int fd = ::open(segment.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[65536];
    (void)!::read(fd, buf, sizeof buf);
    ::close(fd);
    disk.push_back(seconds_since(t) * 1e3);
  }
  std::printf("HLS segment time to first byte: median %.3f ms (open + first read from disk: %.3f ms)\n", median(ttfb),
              median(disk));

  // Small GETs: alone, beside 100 half-sent heads, and 50 at once.
  const std::string small = dir + "/index.m3u8";
  if (!write_test_file(small, 29)) failed = true;
  const std::string small_target = "/" + *secret + small;
  auto small_get_ms = [&] {
    const auto t = Clock::now();
    if (ranged_get(port, small_target, 0, 28) <= 0) failed = true;
    return seconds_since(t) * 1e3;
  };
  auto median_of_20 = [&] {
    std::vector<double> v;
    for (int i = 0; i < 20; ++i) v.push_back(small_get_ms());
    return median(v);
  };
  const double alone = median_of_20();
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_loopback(port);
    if (fd < 0) continue;
    const std::string part = "GET /x HTTP/1.1\r\nHost: 127.0.0.1";
    ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  const double beside_slow = median_of_20();
  for (int fd : slow) ::close(fd);
  std::printf("small GET beside %zu half-sent heads: median %.3f ms (alone: %.3f ms; goal <= 100 ms)\n", slow.size(),
              beside_slow, alone);

  std::vector<double> burst(50);
  std::atomic<bool> go = false;
  std::vector<std::thread> clients;
  for (size_t i = 0; i < burst.size(); ++i)
    clients.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      burst[i] = small_get_ms();
    });
  go = true;
  for (auto& t : clients) t.join();
  std::printf("50 small GETs at once: slowest %.3f ms (one alone: %.3f ms; goal <= 100 ms)\n",
              *std::max_element(burst.begin(), burst.end()), alone);

  std::filesystem::remove_all(dir);
  return failed ? 1 : 0;
}
