// Encoder detection and shot detection: the probe cache, the filter and input arguments, the
// accepted remote form, cut times of a real concatenated video, progress thinning, cancel, failed
// runs, and a cloud playlist read through the relay from the fake cloud media proxy with no
// token anywhere on a command line.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "audio_bridge/relay_wiring.hpp"
#include "cloud_media.hpp"
#include "media/encoder_detection/encoders.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "media/media_server/server.hpp"
#include "media/shot_detection/shot_detection.hpp"
#include "support.hpp"

namespace vm::shot_detection {
namespace {

// A fake FFmpeg: refuses the encoder probes at once, otherwise runs `body`.
std::string fake(const test::TempDir& tmp, const std::string& name, const std::string& body) {
  // The case test runs before `body`, so a refused probe prints no progress, writes no pid file
  // and never enters a loop. What `body` does therefore belongs to the detection run.
  return test::fake_ffmpeg(tmp, name, "case \"$*\" in *color=black:s=256x256*) exit 1;; esac\n" + body);
}

// The real FFmpeg behind a script that logs each command line.
std::string logging_ffmpeg(const test::TempDir& tmp, const std::string& log) {
  // `$*` logs the arguments joined by spaces, one line a run, while `"$@"` passes them on with
  // their bounds intact. The `exec` makes FFmpeg take over the shell's process, so its exit status
  // and any signal sent to that pid are its own.
  return test::fake_ffmpeg(tmp, "logging.sh", "echo \"$*\" >> '" + log + "'\nexec '" + test::system_ffmpeg().ffmpeg + "' \"$@\"");
}

// Counts probes through the log of the wrapped FFmpeg. The expected answer holds on a machine
// where no hardware encoder can be opened.
TEST(FfmpegEncoders, OnlySoftwareEncodersHereAndTheSecondCallProbesNothing) {
  test::TempDir tmp;
  const std::string log = tmp.sub("calls");
  host::AppContext app{1, 1};
  register_encoder_commands(app.commands());
  auto state = std::make_shared<FfmpegState>();
  FfmpegPaths p = test::system_ffmpeg();
  p.ffmpeg = logging_ffmpeg(tmp, log);
  state->store(p);
  app.states().manage(state);
  host::Answer r = test::call_wait(app, "detect_video_encoders");
  ASSERT_TRUE(r.ok) << test::error_text(r);
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(to_compact(r.value),
            R"({"videotoolbox":false,"videotoolboxHevc":false,"nvenc":false,"nvencHevc":false,"amf":false,"amfHevc":false,)"
            R"("qsv":false,"qsvHevc":false,"software":true,"softwareHevc":true})");
  const std::string calls = test::read_file(log);
  // One logged line a run: ten runs, as many as there are keys in the answer (five encoder
  // families, each with an HEVC twin).
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 10);
  EXPECT_EQ(calls.find("-nostdin"), 0u);  // once, first
  // The second hit must be the first character after the first newline. The first command line
  // thus holds the flag once, and the second one starts with it too.
  EXPECT_EQ(calls.find("-nostdin", 1), calls.find("\n") + 1);
  ASSERT_TRUE(test::call_wait(app, "detect_video_encoders").ok);
  // An unchanged log shows that the second answer came from the cache, not from new runs.
  EXPECT_EQ(test::read_file(log), calls);
  // The same executable named another way is the same cache entry.
  EXPECT_TRUE(encoder_detection::detect_video_encoders_cached(tmp.path() + "//logging.sh").software);
  // The doubled slash makes a different string for the same file. A cache keyed on the raw text
  // would probe again and lengthen the log.
  EXPECT_EQ(test::read_file(log), calls);

  // A missing executable: ten false values; a hung encoder is given up after its bound.
  EXPECT_EQ(to_compact(encoder_detection::to_json(encoder_detection::detect_video_encoders_cached(tmp.sub("none")))),
            to_compact(encoder_detection::to_json(encoder_detection::DetectedEncoders{})));
  // Given up at its bound, not when it would end: far later, however loaded the machine.
  const std::string hang = test::fake_ffmpeg(tmp, "hang.sh", "exec sleep 600");
  const auto start = std::chrono::steady_clock::now();
  // The script would sleep 600 seconds and the bound is 300 milliseconds. The ceiling of 60
  // seconds below lies far from both, so a slow machine does not fail the test but a wait for the
  // script's end does.
  EXPECT_FALSE(encoder_detection::probe_ffmpeg_encoder(hang, "libx264", std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(ShotDetection, FilterDecodingAndInputArguments) {
  // The threshold is held between 0.01 and 0.99 and printed with three decimals: 0 becomes 0.010,
  // 1.5 becomes 0.990, and 0.3 passes through as 0.300.
  EXPECT_EQ(scene_filter(0), "select='gt(scene,0.010)',showinfo");
  EXPECT_EQ(scene_filter(1.5f), "select='gt(scene,0.990)',showinfo");
  EXPECT_EQ(scene_filter(0.3f), "select='gt(scene,0.300)',showinfo");
  encoder_detection::DetectedEncoders e;
  EXPECT_TRUE(hwaccel_args(e).empty());
  // The flags pile up in one struct, so each step shows which one wins over those already set.
  // With amf added the list is empty although qsv is still true; nvenc then wins over amf, and
  // videotoolbox over all three.
  e.qsv = true;
  EXPECT_EQ(hwaccel_args(e), (std::vector<std::string>{"-hwaccel", "qsv"}));
  e.amf = true;
  EXPECT_TRUE(hwaccel_args(e).empty());
  e.nvenc = true;
  EXPECT_EQ(hwaccel_args(e), (std::vector<std::string>{"-hwaccel", "cuda"}));
  e.videotoolbox = true;
  EXPECT_EQ(hwaccel_args(e), (std::vector<std::string>{"-hwaccel", "videotoolbox"}));
  // The whitelist of a local file names no network protocol, so a file that refers to an http
  // address cannot make FFmpeg open it.
  EXPECT_EQ(build_input_args("/v.mp4", false), (std::vector<std::string>{"-protocol_whitelist", "file,pipe,crypto", "-i", "/v.mp4"}));
  // Twelve strings are six options with their values, the ones spelled out in the command line
  // that the relay test looks for.
  EXPECT_EQ(build_input_args("http://127.0.0.1:1/_native_audio/s/a", true).size(), 12u);
}

TEST(ShotDetection, OnlyTheCloudPlaylistFormIsARemoteVideo) {
  // The classifier has three outcomes: an empty result for a local path, the parsed parts for an
  // accepted address, and an exception for the rest. A colon after the first slash does not make a
  // path an address.
  EXPECT_FALSE(classify_video_address("/films/a:b.mp4"));
  EXPECT_FALSE(classify_video_address("films/a.mp4"));
  auto r = classify_video_address("HTTPS://Cloud.Example:8443/api/v1/projects/p-1/media/proxy/b_2/output_video.m3u8");
  ASSERT_TRUE(r);
  // Scheme and host come back in lower case and the port is kept, so origins can be compared as
  // plain text.
  EXPECT_EQ(r->origin, "https://cloud.example:8443");
  EXPECT_EQ(r->project, "p-1");
  EXPECT_EQ(r->bundle, "b_2");
  EXPECT_EQ(r->name, "output_video.m3u8");
  EXPECT_EQ(classify_video_address("http://h/api/v1/projects/p/media/proxy/b/master.m3u8")->name, "master.m3u8");
  const std::string base = "https://cloud.example/api/v1/projects/p/media/proxy/b/";
  // Each entry breaks the form in its own way: another scheme, a user and password, a query, a
  // fragment, another file name, a dot or an escape in the project id, an extra folder, or an id
  // of 161 characters.
  for (const std::string& bad : std::vector<std::string>{"ftp://cloud.example/api/v1/projects/p/media/proxy/b/master.m3u8", "file:///etc/passwd", "concat:/a|/b",
        "subfile:,start,0,end,10,:/etc/passwd", "https://user:pw@cloud.example/api/v1/projects/p/media/proxy/b/master.m3u8",
        base + "master.m3u8?token=x", base + "master.m3u8#f", base + "seg0.ts", base + "other.m3u8",
        "https://cloud.example/api/v1/projects/p.1/media/proxy/b/master.m3u8",
        "https://cloud.example/api/v1/projects/p/media/proxy/b/x/master.m3u8",
        "https://cloud.example/api/v1/projects/%2e%2e/media/proxy/b/master.m3u8",
        "https://cloud.example/api/v1/projects/" + std::string(161, 'a') + "/media/proxy/b/master.m3u8"}) {
    try {
      classify_video_address(bad);
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining addresses are still tried.
      ADD_FAILURE() << bad;
    } catch (const ShotDetectionError& e) {
      EXPECT_EQ(std::string(e.what()), "remote video not allowed") << bad;
    }
  }
}

// One application with the shot commands, their state and a chosen FFmpeg. `detect` blocks until
// the command answers, so a test that must act during a run calls it from another thread.
struct App {
  host::AppContext app{2, 2};
  std::shared_ptr<FfmpegState> ffmpeg = std::make_shared<FfmpegState>();
  // Declared after `app` because it keeps a reference to it: members are destroyed in reverse
  // order, so the sink is removed while the application still exists.
  test::EventLog events{app};
  explicit App(const std::string& ffmpeg_path) {
    register_shot_detection_commands(app.commands());
    manage_shot_detection_state(app.states());
    app.states().manage(ffmpeg);
    // The other paths stay those of the system's FFmpeg; the executable alone is replaced.
    FfmpegPaths p = test::system_ffmpeg();
    p.ffmpeg = ffmpeg_path;
    ffmpeg->store(p);
  }
  // The default duration of 9 seconds is the length of the concatenated video, and a null token
  // stands for a call without one.
  host::Answer detect(const std::string& video, double threshold = 0.3, double duration = 9, Json token = Json()) {
    return test::call_wait(app, "detect_shots",
                           {{"videoPath", video}, {"threshold", threshold}, {"durationSeconds", duration}, {"bearerToken", token}});
  }
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (auto& e : events.named("shot-detection-progress")) out.push_back(e.payload);
    return out;
  }
};

// Four plain colours of 2, 3, 2 and 2 seconds: cuts at 2, 5 and 7 s.
std::string concatenated_video(const test::TempDir& tmp) {
  const std::string out = tmp.sub("cuts.mp4");
  std::vector<std::string> args;
  for (const char* c : {"red:d=2", "blue:d=3", "green:d=2", "white:d=2"})
    args.insert(args.end(), {"-f", "lavfi", "-i", std::string("color=c=") + c + ":s=64x36:r=25"});
  // The labels join the inputs in order, so the boundaries fall at 2, 2 + 3 = 5 and 5 + 2 = 7
  // seconds of a 9-second film without sound.
  args.insert(args.end(), {"-filter_complex", "[0][1][2][3]concat=n=4:v=1:a=0", "-c:v", "mpeg4", "-q:v", "2", out});
  test::run_ffmpeg(args);
  return out;
}

void expect_cuts(const Json& cuts) {
  // A wrong count ends this helper before the loop reads past the array. It does not end the
  // calling test, which goes on with its own checks.
  ASSERT_EQ(cuts.size(), 3u) << cuts.dump();
  const double want[] = {2, 5, 7};
  // The tolerance of 0.04 s is one frame at 25 frames a second.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(cuts[i].get<double>(), want[i], 0.04);
}

TEST(FfmpegShots, CutsOfAConcatenatedVideoWithoutTheTokenOnTheCommandLine) {
  test::TempDir tmp;
  const std::string log = tmp.sub("calls");
  App a(logging_ffmpeg(tmp, log));
  const std::string video = concatenated_video(tmp);
  // A token is passed although the video is local, so that the log can show it reaches no command
  // line here either.
  host::Answer r = a.detect(video, 0.3, 9, "secret-token-123");
  ASSERT_TRUE(r.ok) << test::error_text(r);
  expect_cuts(r.value);
  auto progress = a.progress();
  ASSERT_FALSE(progress.empty());
  // The last event reports 1.0 with the final number of cuts, whatever the last progress line of
  // FFmpeg said.
  EXPECT_EQ(to_compact(progress.back()), R"({"progress":1.0,"foundCount":3})");
  const std::string calls = test::read_file(log);
  EXPECT_EQ(calls.find("secret-token"), std::string::npos);
  // The whitelist must stand before `-i`, since FFmpeg applies an option to the input that follows
  // it.
  EXPECT_NE(calls.find("-protocol_whitelist file,pipe,crypto -i " + video + " -vf select='gt(scene,0.300)',showinfo -an -f null - -progress pipe:2"),
            std::string::npos);
}

// FFmpeg's out_time_ms counts microseconds. 0 is sent; 150000 is 0.15 s later and dropped; N/A is
// skipped; 210000 is sent as 0.21; 380000 comes 0.17 s after that and is dropped, as is the step
// back to 1999. The closing event makes three.
TEST(FfmpegShots, ProgressIsThinnedTo200MillisecondsOfMediaTime) {
  test::TempDir tmp;
  App a(fake(tmp, "progress.sh",
             "for t in 0 150000 N/A 210000 380000 1999; do echo \"out_time_ms=$t\" >&2; done\n"
             "echo '[Parsed_showinfo_1] n:0 pts:50 pts_time:2.5 duration:1' >&2"));
  host::Answer r = a.detect("/dev/null", 0.3, 1);
  ASSERT_TRUE(r.ok) << test::error_text(r);
  // The cut at 2.5 s is kept although the caller gave a duration of 1 s: the duration scales the
  // progress and does not limit the cuts.
  EXPECT_EQ(to_compact(r.value), "[2.5]");
  auto p = a.progress();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(to_compact(p[0]), R"({"progress":0.0,"foundCount":0})");
  EXPECT_EQ(to_compact(p[1]), R"({"progress":0.21,"foundCount":0})");
  EXPECT_EQ(to_compact(p[2]), R"({"progress":1.0,"foundCount":1})");

  // No duration: 0 in every event until the last.
  App b(fake(tmp, "progress0.sh", "echo out_time_ms=500000 >&2"));
  // 0.5 s of media over a duration of 0 must give a progress of 0.0, not a division by zero.
  ASSERT_TRUE(b.detect("/dev/null", 0.3, 0).ok);
  EXPECT_EQ(to_compact(b.progress()[0]), R"({"progress":0.0,"foundCount":0})");
}

TEST(FfmpegShots, AFailedRunIsAnErrorEvenWithCutsLogged) {
  test::TempDir tmp;
  // Two cuts are printed before the exit status of 1. The status decides, so they are not returned
  // as a partial result.
  App a(fake(tmp, "fail.sh", "echo 'pts_time:1.5' >&2\necho 'pts_time:3.0' >&2\nexit 1"));
  EXPECT_EQ(test::error_text(a.detect("/dev/null")), "ffmpeg exited with exit status: 1");
  // No closing event of 1.0 is sent either, so a listener does not take a failed run for a
  // finished one.
  EXPECT_TRUE(a.progress().empty());
}

TEST(FfmpegShots, CancelStopsTheRun) {
  test::TempDir tmp;
  const std::string pidfile = tmp.sub("pid");
  // `$$` is the pid of the shell that runs the loop, written once before the first progress line.
  App a(fake(tmp, "slow.sh", "echo $$ > '" + pidfile + "'\nwhile true; do echo out_time_ms=0 >&2; sleep 0.05; done"));
  auto answer = std::async(std::launch::async, [&] { return a.detect("/dev/null"); });
  // Waits up to 200 x 10 ms = 2 s for the pid file, so the cancel meets a process that is already
  // running.
  for (int i = 0; i < 200 && !test::exists(pidfile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(test::call(a.app, "cancel_shot_detection").ok);
  EXPECT_EQ(test::error_text(answer.get()), "cancelled");
  // Checked right after the answer: the process must by then be killed and also reaped, because a
  // zombie would still count as existing.
  EXPECT_FALSE(test::process_exists(std::stoi(test::read_file(pidfile))));
}

// The relay as the application wires it: the media server's route over a MediaRelay whose
// cloud service is the fake cloud media proxy.
struct CloudRelay {
  // The order matters: the relay needs the cloud's origin, the server takes the relay's route in
  // its options, and the port is read after `start`. The lambda holds a copy of the number, not a
  // pointer to the server.
  explicit CloudRelay(const std::string& dir) : cloud("secret-token-123") {
    cloud.put_folder("p1", "b1", dir);
    relay = std::make_shared<native_audio_relay::MediaRelay>(cloud.origin());
    relay->set_auth("secret-token-123");
    media_server::MediaServerOptions options;
    options.relay = native_audio_relay::make_route_handler(relay);
    server = std::make_unique<media_server::MediaServerTask>(std::make_shared<const std::string>(media_server::new_secret()),
                                                      std::move(options));
    server->start();
    const uint16_t p = server->port();
    port = native_audio_relay::make_shot_relay_port(relay, [p] { return p; });
  }
  // Declared first, so it is built before the relay that uses its origin and destroyed after the
  // server that reads from it.
  test::FakeCloudMedia cloud;
  std::shared_ptr<native_audio_relay::MediaRelay> relay;
  std::unique_ptr<media_server::MediaServerTask> server;
  std::shared_ptr<RelayPort> port;
};

TEST(FfmpegShots, ACloudPlaylistIsReadThroughTheRelay) {
  test::TempDir tmp;
  const std::string video = concatenated_video(tmp);
  const std::string hls = tmp.dir("hls");
  // A list size of 0 keeps every segment in the playlist; otherwise FFmpeg lists just the last few
  // and the early cuts would be lost.
  test::run_ffmpeg({"-i", video, "-c:v", "libx264", "-preset", "ultrafast", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", hls + "/output_video.m3u8"});
  const std::string log = tmp.sub("calls");
  App a(logging_ffmpeg(tmp, log));
  CloudRelay relay(hls);
  const std::string remote = relay.cloud.origin() + "/api/v1/projects/p1/media/proxy/b1/output_video.m3u8";
  // The address has the accepted form, but no relay state is managed yet, so the run is refused
  // instead of going to the cloud directly.
  EXPECT_EQ(test::error_text(a.detect(remote)), "remote video relay unavailable");

  a.app.states().manage(std::make_shared<ShotRelayState>(ShotRelayState{relay.port}));
  host::Answer r = a.detect(remote, 0.3, 9, "secret-token-123");
  ASSERT_TRUE(r.ok) << test::error_text(r);
  expect_cuts(r.value);
  const auto seen = relay.cloud.seen();
  // At least the playlist and one segment were fetched, the playlist first.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().path, "p1/b1/output_video.m3u8");
  // The token arrives at the cloud with each request although FFmpeg never received it: the relay
  // adds it on the way.
  for (const auto& s : seen) EXPECT_EQ(s.authorization, "Bearer secret-token-123") << s.path;
  // The lease ended with the run: the next open sweeps it from the registry.
  ASSERT_TRUE(relay.relay->open("p1", "b1", nullptr));
  // One entry is the lease just opened, so the one of the finished run is gone.
  EXPECT_EQ(relay.relay->entries(), 1u);
  const std::string calls = test::read_file(log);
  EXPECT_EQ(calls.find("secret-token"), std::string::npos);
  EXPECT_EQ(calls.find("Authorization"), std::string::npos);
  // The remote whitelist has no `file`, so a playlist cannot name a local file. The read timeout
  // is in microseconds, 15 s, and the address is that of the local media server.
  EXPECT_NE(calls.find("-protocol_whitelist http,tcp,crypto -rw_timeout 15000000 -reconnect 1 -reconnect_streamed 1 "
                       "-reconnect_delay_max 5 -i http://127.0.0.1:" + std::to_string(relay.server->port()) +
                       "/_native_audio/"),
            std::string::npos);

  // Another host, or another form, starts nothing.
  const std::string before = test::read_file(log);
  // The path is the accepted one and the host alone differs, so this refusal comes from comparing
  // origins, not from the form.
  EXPECT_EQ(test::error_text(a.detect("https://evil.test/api/v1/projects/p1/media/proxy/b1/output_video.m3u8")),
            "remote video not allowed");
  EXPECT_EQ(test::error_text(a.detect("http://127.0.0.1:1/secret/video.mp4")), "remote video not allowed");
  // The log did not grow, so neither address led to a run.
  EXPECT_EQ(test::read_file(log), before);
  // Signed out, the relay refuses the lease with its own message.
  relay.relay->set_auth(std::nullopt);
  // The same address worked above. Without a token the lease is refused before FFmpeg starts, as
  // the unchanged log below shows.
  EXPECT_EQ(test::error_text(a.detect(remote)), "Vous êtes déconnecté. Reconnectez-vous pour lire le média en ligne.");
  EXPECT_EQ(test::read_file(log), before);
}

}  // namespace
}  // namespace vm::shot_detection
