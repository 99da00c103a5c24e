// Fixtures of the cloud waveform and thumbnail sync tests: an application with the sync
// commands pointed at the cloud service's fake, its folders redirected into a scratch folder,
// standard error captured, and a file-size limit that cuts writes midway.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "../audio_separation/support.hpp"
#include "../waveforms/support.hpp"
#include "cloud_media.hpp"
#include "cloud/cloud_thumbnail/commands.hpp"
#include "cloud/cloud_waveform/cloud_file.hpp"
#include "cloud/cloud_waveform/commands.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "media/waveform/waveform_cache.hpp"
#include "media/waveform/waveform_peaks.hpp"

namespace vm::test {

inline constexpr const char* kToken = "tok-Zq81-secret";

// A waveform cache file naming `source` whose tiles hold `peaks[i]` peaks each.
inline std::string rywv(const std::string& source, const std::vector<uint32_t>& peaks,
                        uint32_t tile = cloud_waveform::kCloudTileDuration,
                        uint32_t per_sec = cloud_waveform::kCloudPeaksPerSec) {
  waveform::WaveformCachePayload p;
  p.source_path = source;
  p.tile_duration = tile;
  p.peaks_per_sec = per_sec;
  for (uint32_t n : peaks) p.tiles.push_back(waveform::encode_peaks_b64(std::vector<float>(n, 0.5f)));
  return waveform::serialize_payload(p);
}

struct SyncApp : ::testing::Test {
  ScratchHome home;
  FakeCloudMedia service{kToken};
  audio_separation::CloudJobConfig config;
  std::shared_ptr<FfmpegState> ffmpeg = std::make_shared<FfmpegState>();
  host::AppContext app{4, 8};

  SyncApp() {
    config.cloud_origin = service.origin();
    config.allow_loopback = true;
    app.states().manage(ffmpeg);
    cloud_waveform::register_cloud_waveform_commands(app.commands(), [this] { return config; });
    cloud_thumbnail::register_cloud_thumbnail_commands(app.commands(), [this] { return config; });
  }
  host::Answer call(const std::string& name, Json args) { return call_wait(app, name, {{"args", std::move(args)}}); }
  std::string cache(const std::string& rel) const { return home.cache() + "/" + rel; }
  // Calls of the service whose method is `method`.
  std::vector<FakeCloudMedia::Call> calls(const std::string& method) const {
    std::vector<FakeCloudMedia::Call> out;
    for (auto& c : service.calls())
      if (c.method == method) out.push_back(c);
    return out;
  }
  // A route answering `status` with `body`.
  void answer(const std::string& method, const std::string& pattern, int status, std::string body = "") {
    service.route(method, pattern, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, "application/octet-stream");
    });
  }
  // A 200 that announces all of `body` and breaks off after half of it.
  void answer_cut(const std::string& pattern, std::string body) {
    auto bytes = std::make_shared<std::string>(std::move(body));
    service.route("GET", pattern, [bytes](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_content_provider(bytes->size(), "application/octet-stream",
                               [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= bytes->size() / 2) return false;
                                 return sink.write(bytes->data() + offset, bytes->size() / 2 - offset);
                               });
    });
  }
  TempDir scratch;
};

// Runs `f` while files can grow to `limit` bytes only (writes past it fail with EFBIG).
template <class F>
auto with_file_size_limit(rlim_t limit, F f) {
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto result = f();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  return result;
}

inline bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace vm::test
