// Relayed segment throughput: a 64 MiB segment fetched through the relay route of the media
// server (the fake cloud media proxy upstream, the token added by the relay), beside the same
// segment fetched directly from the fake in the same run. VELMARIS_BENCH_MIB changes the size.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_bridge/relay_wiring.hpp"
#include "cloud_media.hpp"
#include "media/media_server/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes per second of one GET, reading the body as it streams.
double fetch(const std::string& host, int port, const std::string& path, const httplib::Headers& headers,
             size_t expected) {
  httplib::Client c(host, port);
  c.set_read_timeout(60, 0);
  size_t got = 0;
  const auto t = Clock::now();
  auto r = c.Get(path.c_str(), headers, [&](const char*, size_t n) {
    got += n;
    return true;
  });
  const double s = std::chrono::duration<double>(Clock::now() - t).count();
  if (!r || got != expected) {
    std::fprintf(stderr, "fetch of %s failed (%zu of %zu bytes)\n", path.c_str(), got, expected);
    std::exit(1);
  }
  return static_cast<double>(got) / s;
}

}  // namespace

int main() {
  const size_t mib = std::getenv("VELMARIS_BENCH_MIB") ? std::stoul(std::getenv("VELMARIS_BENCH_MIB")) : 64;
  const size_t size = mib << 20;
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));

  vm::test::FakeCloudMedia cloud("bench-token");
  cloud.put("p1", "b1", "seg.ts", data);
  auto relay = std::make_shared<vm::native_audio_relay::MediaRelay>(cloud.origin());
  relay->set_auth("bench-token");
  vm::media_server::MediaServerOptions options;
  options.relay = vm::native_audio_relay::make_route_handler(relay);
  vm::media_server::MediaServerTask server(std::make_shared<const std::string>(vm::media_server::new_secret()), std::move(options));
  server.start();
  auto lease = relay->open("p1", "b1", nullptr);
  auto input = (*lease)->register_resource("p1", "seg.ts", server.port());
  const std::string relayed = "/_native_audio/" + (*lease)->session() + "/" + input->name;
  const int cloud_port = std::stoi(cloud.origin().substr(cloud.origin().rfind(':') + 1));

  double direct = 0, through = 0;
  for (int round = 0; round < 3; ++round) {  // best of three for each
    direct = std::max(direct, fetch("127.0.0.1", cloud_port, "/api/v1/projects/p1/media/proxy/b1/seg.ts",
                                    {{"Authorization", "Bearer bench-token"}}, size));
    through = std::max(through, fetch("127.0.0.1", server.port(), relayed, {}, size));
  }
  std::printf("segment of %zu MiB: through the relay %.0f MiB/s, direct from the fake %.0f MiB/s\n", mib,
              through / (1 << 20), direct / (1 << 20));
  std::printf("relayed / direct = %.2f (goal >= 0.5)\n", through / direct);
  return 0;
}
