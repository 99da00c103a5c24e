// The cloud media download as the application wires it: the download commands, the relay on
// the fake cloud media proxy (its base standing for the deployment's cloud origin), the media
// server carrying the relay's route, the machine's FFmpeg, the folders redirected, events and
// log lines recorded, standard error captured so a test can show the token never reached it.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../waveforms/support.hpp"
#include "audio_bridge/relay_wiring.hpp"
#include "cloud_media.hpp"
#include "cloud/cloud_media/download_commands.hpp"
#include "media/media_server/commands.hpp"
#include "media/media_server/server.hpp"
#include "velmaris/host/states.hpp"

namespace vm::test {

inline constexpr const char* kToken = "secret-token-123";

// A cloud bundle's HLS files made once per run: "output_video.m3u8" (4 s of testsrc2 in four
// TS segments), "output_emb_0.m3u8" (4 s of sine in AAC) and "output_emb_1.m3u8", a video
// playlist standing where a sound is expected.
inline const std::string& hls_bundle() {
  static TempDir dir;
  static const std::string folder = [] {
    const std::string out = dir.dir("bundle");
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=4", "-c:v", "libx264", "-preset",
                "ultrafast", "-g", "10", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename",
                out + "/segment_video_%03d.ts", out + "/output_video.m3u8"});
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a", "aac", "-f", "hls", "-hls_time", "1",
                "-hls_list_size", "0", "-hls_segment_filename", out + "/segment_emb_0_%03d.ts",
                out + "/output_emb_0.m3u8"});
    write_file(out + "/output_emb_1.m3u8", read_file(out + "/output_video.m3u8"));
    return out;
  }();
  return folder;
}

// The number of streams of one type ("v" or "a") in a media file, by FFprobe.
inline int stream_count(const std::string& file, const std::string& type) {
  SpawnOptions o;
  o.argv = {system_ffmpeg().ffprobe, "-v", "error", "-select_streams", type, "-show_entries", "stream=index", "-of",
            "csv=p=0", file};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(60));
  return static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n'));
}

// The stand-in FFmpeg that writes its process id to `pidfile`, then becomes the real FFmpeg
// under that id.
inline std::string pid_writing_ffmpeg(const TempDir& tmp, const std::string& pidfile) {
  return fake_ffmpeg(tmp, "pid-ffmpeg.sh", "echo $$ > '" + pidfile + "'\nexec '" + system_ffmpeg().ffmpeg + "' \"$@\"");
}

struct DownloadApp : ::testing::Test {
  ScratchHome home;
  FakeCloudMedia cloud{kToken};
  std::shared_ptr<native_audio_relay::MediaRelay> relay;
  host::AppContext app{4, 8};
  EventLog events{app};
  LogCapture logs;

  DownloadApp() {
    native_audio_relay::RelayTimings t;
    t.deadline = std::chrono::seconds(5);
    t.attempt_timeout = t.chunk_timeout = t.connect_timeout = std::chrono::seconds(3);
    t.backoff = std::chrono::milliseconds(10);
    relay = std::make_shared<native_audio_relay::MediaRelay>(cloud.origin(), t);
    auto ffmpeg = std::make_shared<FfmpegState>();
    ffmpeg->store(system_ffmpeg());
    app.states().manage(ffmpeg);
    app.states().manage(relay);
    app.states().manage(std::make_shared<media_server::MediaRelayRoute>(
        media_server::MediaRelayRoute{native_audio_relay::make_route_handler(relay)}));
    media_server::start_media_server(app);
    manage_cloud_download_state(app.states());
    register_cloud_download_commands(app.commands());
    ::testing::internal::CaptureStderr();
  }
  ~DownloadApp() override {
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(kToken), std::string::npos) << err;
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }

  void use_ffmpeg(const std::string& path) {
    FfmpegPaths p = system_ffmpeg();
    p.ffmpeg = path;
    app.states().try_get<FfmpegState>()->store(p);
  }
  // The bundle's files at the proxy paths of project "p1", bundle "b1".
  void publish_bundle() { cloud.put_folder("p1", "b1", hls_bundle()); }
  std::string url(const std::string& name, const std::string& project = "p1", const std::string& bundle = "b1") const {
    return cloud.origin() + "/api/v1/projects/" + project + "/media/proxy/" + bundle + "/" + name;
  }
  Json args(const std::string& video, const std::string& audio, double total = 4.0, const std::string& token = kToken,
            const std::string& project = "p1") const {
    return Json{{"args",
                 {{"projectId", project}, {"videoUrl", video}, {"audioUrl", audio}, {"bearerToken", token},
                  {"totalDurationSec", total}}}};
  }
  Json default_args(double total = 4.0) const { return args(url("output_video.m3u8"), url("output_emb_0.m3u8"), total); }

  std::future<host::Answer> start(Json a) {
    auto p = std::make_shared<std::promise<host::Answer>>();
    host::dispatch(app, "download_cloud_media", std::move(a), {}, "main",
                   [p](host::Answer answer) { p->set_value(std::move(answer)); });
    return p->get_future();
  }
  host::Answer download(Json a) { return call_wait(app, "download_cloud_media", std::move(a), std::chrono::seconds(120)); }

  std::string export_dir() const { return home.cache() + "/cloud-export"; }
  std::string output(const std::string& name = "p1.mp4") const { return export_dir() + "/" + name; }
  // Everything in the export folder (no partial file may stay behind).
  std::vector<std::string> export_files() const { return list_names(export_dir()); }
};

}  // namespace vm::test
