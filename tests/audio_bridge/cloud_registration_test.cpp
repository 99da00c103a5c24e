// audio_project_register_cloud: its refusals, the one lease per player and bundle, keys kept
// across calls, a relay fault winning over the probe's own error; and, end to end, a cloud
// bundle played through the relay into the test's own ALSA file PCM, matching a local decode
// of the same bundle, with the token on every upstream request and on no command line.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio_bridge/cloud_registration.hpp"
#include "audio_bridge/media_probe.hpp"
#include "audio_bridge/player_commands.hpp"
#include "audio_bridge/project_commands.hpp"
#include "audio_bridge/relay_auth.hpp"
#include "audio_bridge/relay_wiring.hpp"
#include "audio_bridge/slot.hpp"
#include "audio_bridge/state.hpp"
#include "cloud_media.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "media/media_server/server.hpp"
#include "support.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::native_audio_playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using native_audio::testing::call;
using native_audio::testing::FakeSession;
namespace relay = native_audio_relay;

struct Player {
  native_audio::PlayerSlot slot;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  relay::MediaRelay relay{"https://cloud.test"};
  std::atomic<int> probes{0};
  std::string failing;  // the file whose probe fails after the relay reported `gone`

  // With `project` false the probe has no project, which is how a single-file player looks to
  // register_cloud.
  Player(bool project = true) {
    // Without a token the relay answers disconnected() instead of opening a lease, so the sign-in
    // comes first; the signed-out case takes it away again.
    relay.set_auth("tok");
    Probe p{"player-1", "main", session};
    if (project) p.project = std::make_shared<Guarded<Project>>(Project("p1", 10, 25));
    slot.lock()->emplace(std::move(p));
  }
  audio::Result<Json> reg(const std::string& bundle, std::vector<std::string> files, const std::string& id = "player-1") {
    return register_cloud(slot, relay, 4000, [this](const audio::MediaInput& in) -> audio::Result<audio::MediaInfo> {
      // Counts the runs, which tells a key found again from a key made by a new probe.
      ++probes;
      const auto& r = std::get<audio::RelayInput>(in.where);
      // The input carries no lease, only its session id; the relay finds the lease under that id's
      // text. A lease that was not registered there before the probe would end as "no lease".
      auto lease = relay.find(audio::uuid_text(r.session));
      if (!lease) return audio::AudioError{audio::AudioErrorCode::DecodeFailed, "no lease"};
      if (lease->upstream(r.name) == failing) {
        // The fault is put on the lease first and a different error is returned after it, so a
        // test can see which of the two register_cloud answers.
        lease->report(relay::gone());
        return audio::AudioError{audio::AudioErrorCode::DecodeFailed, kCloudTrackUnavailable};
      }
      // The start of 1.4 s is kept with the key and comes back from lookup() as media_start.
      return audio::MediaInfo{1.4, {48000}, {}};
    }, id, bundle, files);
  }
  // Answers null both when the slot is empty and when the player has not opened a lease. The
  // result shares ownership, so it stays usable after the slot is unlocked or emptied.
  relay::SharedLease lease() {
    auto held = slot.lock();
    return (*held) && (*held)->relay ? (*held)->relay->second : nullptr;
  }
};

audio::AudioError failed_with(const char* m) { return {audio::AudioErrorCode::DecodeFailed, m}; }

TEST(CloudRegistration, RefusalsBeforeAnyLock) {
  // The limit counts names as given, before repeats are dropped: 257 copies of one name are
  // refused although they amount to one file, and 256 copies are accepted.
  std::vector<std::string> too_many(257, "output_emb_0.m3u8");
  struct Case {
    std::vector<std::string> files;
    bool accepted;
  } cases[] = {{too_many, false},
               {std::vector<std::string>(256, "output_emb_0.m3u8"), true},
               {{"output_video.m3u8"}, false},
               {{"output_emb_0.ts"}, false},
               {{"output_emb_"}, false},
               {{"output_stem_voice.m3u8", "output_emb_1.m3u8"}, true}};
  for (const auto& c : cases) {
    // A new player for each case, so a lease opened by an accepted list cannot show up in the
    // check of a refused one.
    Player p;
    auto r = p.reg("b1", c.files);
    EXPECT_EQ(static_cast<bool>(r), c.accepted) << c.files.size() << " " << c.files.front();
    if (!c.accepted) {
      EXPECT_EQ(r.error(), failed_with(kInvalidCloudFiles));
      EXPECT_EQ(p.lease(), nullptr);  // nothing was opened
    }
  }
  Player single(false);
  // The list is empty here and in the next case, so the refusal can only come from the player
  // itself.
  EXPECT_EQ(single.reg("b1", {}).error(), failed_with(kNotAProject));
  Player closed;
  // An id other than the open player's gets the same answer as a closed project.
  EXPECT_EQ(closed.reg("b1", {}, "another").error(), failed_with(kProjectClosed));
  Player signed_out;
  signed_out.relay.set_auth(std::nullopt);
  EXPECT_EQ(signed_out.reg("b1", {"output_emb_0.m3u8"}).error(), relay::disconnected());
  EXPECT_EQ(signed_out.lease(), nullptr);
  Player bad_bundle;
  // A bundle name with a slash is refused even when no file is asked for, so the name is checked
  // when the lease is opened and not at the first probe.
  EXPECT_EQ(bad_bundle.reg("b/1", {}).error(), relay::unauthorized());
}

TEST(CloudRegistration, OneLeasePerPlayerAndKeysKeptAcrossCalls) {
  Player p;
  // An empty list succeeds with an empty object and still opens the lease, which the calls below
  // then reuse.
  auto empty = p.reg("b1", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Json::object());
  // Kept for two later checks: that further calls use this same lease, and that closing the player
  // revokes it even while someone holds it.
  relay::SharedLease lease = p.lease();
  ASSERT_NE(lease, nullptr);

  auto first = p.reg("b1", {"output_emb_0.m3u8", "output_stem_v.m3u8", "output_emb_0.m3u8"});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(p.probes.load(), 2);  // a repeated name is probed once
  // The same two files in the other order: keys belong to the file name, not to its place in the
  // list.
  auto again = p.reg("b1", {"output_stem_v.m3u8", "output_emb_0.m3u8"});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["output_emb_0.m3u8"], (*first)["output_emb_0.m3u8"]);
  EXPECT_EQ((*again)["output_stem_v.m3u8"], (*first)["output_stem_v.m3u8"]);
  // Still 2, so the second call took both keys from the project and ran no probe.
  EXPECT_EQ(p.probes.load(), 2);
  EXPECT_EQ(p.lease(), lease);
  // A player stays with the bundle of its first call; another one is refused even with no files to
  // register.
  EXPECT_EQ(p.reg("b2", {}).error(), failed_with(kBundleChanged));

  // The keys resolve for a mix while the lease lives, and not once the player is closed.
  SharedProject project = *(*p.slot.lock())->project;
  const std::string key = (*first)["output_emb_0.m3u8"];
  {
    auto locked = project->lock();
    auto bound = lookup(*locked, key, 0, lease.get());
    ASSERT_TRUE(bound) << bound.error().message;
    EXPECT_EQ(bound->media_start, 1.4);
    // The key alone is not enough: without the lease the same lookup answers that the online
    // session is closed.
    EXPECT_EQ(lookup(*locked, key, 0).error(), failed_with("Session en ligne fermée."));
  }
  {
    auto held = p.slot.lock();
    // The probe is moved out and the slot emptied before close() gets it, so the slot no longer
    // shows a player whose parts are being shut down.
    Probe taken = std::move(**held);
    held->reset();
    close(std::move(taken));
  }
  // The handle taken earlier is still valid memory, but the lease behind it now refuses.
  EXPECT_EQ(lease->check(), relay::unauthorized());
  EXPECT_FALSE(p.session->error);  // closing tells no one
  auto locked = project->lock();
  // The key is still in the project; it is the revoked lease that makes the lookup fail, and the
  // lease's own fault is what comes back.
  EXPECT_EQ(lookup(*locked, key, 0, lease.get()).error(), relay::unauthorized());
}

TEST(CloudRegistration, ARelayFaultWinsOverTheProbeAndEarlierKeysStay) {
  Player p;
  p.failing = "output_emb_1.m3u8";
  // The files are probed in the order given: the first gets its key, then the second reports the
  // fault and ends the call.
  auto r = p.reg("b1", {"output_emb_0.m3u8", "output_emb_1.m3u8"});
  EXPECT_EQ(r.error(), relay::gone());
  EXPECT_EQ(p.session->error, relay::gone());  // the player stopped with it
  SharedProject project = *(*p.slot.lock())->project;
  // Each key is stored as soon as its probe succeeds, not at the end of the call, so a later
  // failure does not undo it.
  EXPECT_EQ((*project->lock()).cloud_keys.count("output_emb_0.m3u8"), 1u);
  EXPECT_EQ((*project->lock()).cloud_keys.count("output_emb_1.m3u8"), 0u);

  // A sign-out revokes the lease: the next call answers it from its first check.
  p.relay.set_auth(std::nullopt);
  EXPECT_EQ(p.reg("b1", {"output_emb_0.m3u8"}).error(), relay::disconnected());
}

// --- end to end --------------------------------------------------------------------------------

std::string tool(const char* n) { return find_on_path(n).value_or(n); }

// Reads the raw bytes as floats in the machine's own byte order. A partial sample at the end is
// dropped: 10 bytes give 10 / 4 = 2 floats, and 8 bytes are copied.
std::vector<float> read_floats(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Counts frames, not samples: it looks at the first channel of each frame and stops at the first
// value of at least 0.001. On pure silence it returns a frame past the end, so i * stride >=
// s.size(), which the caller tests before using the result.
size_t onset(const std::vector<float>& s, size_t stride) {
  size_t i = 0;
  while (i * stride < s.size() && std::fabs(s[i * stride]) < 1e-3f) ++i;
  return i;
}

// The best normalised correlation of `a` (every `stride`-th sample from `from_a`) with `b`
// (mono, from `from_b`) over `n` frames, within `lag` frames either way.
double best_correlation(const std::vector<float>& a, size_t stride, size_t from_a, const std::vector<float>& b,
                        size_t from_b, size_t n, int lag) {
  // Stays at -1 when no shift fits inside both signals, so a capture that is too short fails the
  // 0.99 bound instead of passing by accident.
  double best = -1;
  for (int d = -lag; d <= lag; ++d) {
    // Tested as a signed number, because a negative start would wrap to a huge size_t on the next
    // line.
    if (static_cast<long>(from_b) + d < 0) continue;
    const size_t fb = from_b + d;
    if ((from_a + n) * stride > a.size() || fb + n > b.size()) continue;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      const double x = a[(from_a + i) * stride], y = b[fb + i];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    // Dividing by both energies takes the level out: for y = 0.5x this is 0.5 aa / sqrt(aa * 0.25
    // aa) = 1. The test on aa and bb avoids dividing by zero on a silent window.
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// Looks through the arguments of the processes running at this moment. Entries of /proc that are
// not processes, and processes that end meanwhile, have no such file to open and are skipped. The
// arguments are separated by NUL bytes, which std::string keeps, so the search covers the whole
// line.
bool any_command_line_holds(const std::string& secret) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream f(entry.path() / "cmdline", std::ios::binary);
    if (!f) continue;
    std::string line((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (line.find(secret) != std::string::npos) return true;
  }
  return false;
}

TEST(AlsaCloudBridge, ABundleThroughTheRelayPlaysLikeItsLocalDecode) {
  char tmpl[] = "/tmp/velmaris-cloud-alsa-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path capture = dir / "capture.raw";
  {
    // The PCM writes the frames it gets to a raw file and passes them on to the null device, so no
    // sound card is needed. The block closes the stream, so the text is on disk before ALSA loads
    // it.
    std::ofstream conf(dir / "asound.conf");
    conf << "</usr/share/alsa/alsa.conf>\n"
         << "pcm.velmaris_cloud_file {\n  type file\n  slave.pcm \"null\"\n  file \"" << capture.string()
         << "\"\n  format \"raw\"\n}\n";
  }
  // ALSA reads this variable when it loads its configuration, so it has to be set before the first
  // PCM is opened in this process.
  setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);

  // A three-second chirp as the cloud proxy keeps it: AAC in one-second MPEG-TS segments.
  const fs::path bundle = dir / "bundle";
  fs::create_directories(bundle);
  SpawnOptions make;
  // The phase (200 + 300t)t gives a frequency of 200 + 600t, rising from 200 Hz to 2000 Hz over
  // the three seconds. A steady tone would match itself again one period later; the sweep only
  // matches at the right place.
  make.argv = {tool("ffmpeg"), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "aevalsrc=0.5*sin(2*PI*(200+300*t)*t):s=48000:d=3", "-c:a", "aac", "-b:a", "192k", "-f", "hls",
               "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename",
               (bundle / "output_emb_0_%03d.ts").string(), (bundle / "output_emb_0.m3u8").string()};
  ASSERT_TRUE(run_with_timeout(make, 30s).status->success());
  SpawnOptions decode;
  // The reference is decoded from the playlist, not from the generator, so the AAC loss is the
  // same on both sides. It uses the plan's 48000 Hz, so frames can be compared one to one.
  decode.argv = {tool("ffmpeg"), "-nostdin", "-loglevel", "error", "-y", "-i", (bundle / "output_emb_0.m3u8").string(),
                 "-ac", "1", "-ar", "48000", "-f", "f32le", (dir / "local.raw").string()};
  ASSERT_TRUE(run_with_timeout(decode, 30s).status->success());

  // The process id makes the text specific to this run, so a match in /proc comes from the
  // processes under test and not from some other run.
  const std::string token = "tok-e2e-" + std::to_string(::getpid()) + "-7f3a9c";
  test::FakeCloudMedia cloud(token);
  cloud.put_folder("p1", "b1", bundle.string());
  // One relay object serves both sides: the commands open leases in it, and the media server's
  // route handler finds them in it when FFmpeg asks. Two separate relays would not know each
  // other's leases.
  auto media_relay = std::make_shared<native_audio::MediaRelay>(cloud.origin());
  media_server::MediaServerOptions options;
  options.relay = relay::make_route_handler(media_relay);
  // Shared between the running server and the MediaServer state below, so the commands address the
  // server with the secret it expects.
  auto secret = std::make_shared<const std::string>(media_server::new_secret());
  media_server::MediaServerTask server(secret, std::move(options));
  // Started before the state below reads server.port().
  server.start();

  host::AppContext app{2, 4};
  auto state = std::make_shared<native_audio::NativeAudioState>(
      [] { return native_audio::testing::fake_engine(std::make_shared<native_audio::testing::ControllerLog>()); });
  app.states().manage(state);
  auto ffmpeg = std::make_shared<FfmpegState>();
  ffmpeg->store(FfmpegPaths{tool("ffmpeg"), tool("ffprobe"), "7.1", FfmpegSource::System, false});
  app.states().manage(ffmpeg);
  app.states().manage(media_relay);
  app.states().manage(std::make_shared<media_server::MediaServer>(media_server::MediaServer{server.port(), secret}));
  register_player_commands(app.commands());
  register_project_commands(app.commands());
  register_cloud_commands(app.commands());
  register_native_audio_commands(app.commands());

  // Goes through the command, as the application does, and must come before the registration,
  // which needs a token to open a lease.
  ASSERT_TRUE(call(app, "audio_cloud_set_auth", Json{{"token", token}}).ok);
  // The device key is the PCM defined in asound.conf above, behind the "alsa:" prefix. A buffer of
  // 480 frames is 10 ms at 48000 Hz.
  const Json selection = {{"host", "alsa"},
                          {"deviceKey", "alsa:velmaris_cloud_file"},
                          {"channels", {0, 1}},
                          {"sampleRate", 48000},
                          {"buffer", {{"kind", "fixed"}, {"frames", 480}}}};
  // The 4.0 s here and the plan's 48000 * 4 = 192000 frames describe the same length.
  auto opened = call(app, "audio_project_open",
                     Json{{"projectId", "p1"}, {"duration", 4.0}, {"fps", 25.0}, {"selection", selection}});
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  const std::string id = opened.value["id"];
  auto keys = call(app, "audio_project_register_cloud",
                   Json{{"id", id}, {"bundle", "b1"}, {"files", {"output_emb_0.m3u8"}}});
  ASSERT_TRUE(keys.ok) << keys.value.dump();

  // The clip starts at frame 48000 (1 s) and lasts 96000 frames (2 s), so it plays the first two
  // seconds of the bundle between one second of silence on either side. The key is the one the
  // registration answered.
  const Json source = {{"id", "s0"}, {"mediaKey", keys.value["output_emb_0.m3u8"]}, {"audioIndex", 0},
                       {"startFrame", 48000}, {"sourceStartFrame", 0}, {"frameCount", 96000},
                       {"gain", 1.0}, {"pan", 0.0}, {"preservePitch", false}, {"envelope", nullptr}};
  const Json plan = {{"generation", 1}, {"projectId", "p1"}, {"sampleRate", 48000}, {"speed", 1.0},
                     {"durationFrames", 48000 * 4}, {"masterGain", 1.0}, {"muted", false},
                     {"sources", Json::array({source})}};
  auto mixed = call(app, "audio_project_mix", Json{{"id", id}, {"plan", plan}});
  ASSERT_TRUE(mixed.ok) << mixed.value.dump();
  auto played = call(app, "audio_playback_command", Json{{"id", id}, {"command", {{"kind", "play"}}}});
  ASSERT_TRUE(played.ok) << played.value.dump();
  // The play command answers a generation, and videoReady has to name that same one.
  call(app, "audio_playback_command",
       Json{{"id", id}, {"command", {{"kind", "videoReady"}, {"generation", played.value}, {"ready", true}}}});
  bool token_on_a_command_line = false;
  // Up to 60 waits of 100 ms give about six seconds for a four-second project; the loop leaves as
  // soon as the player has ended.
  for (int i = 0; i < 60; ++i) {
    auto snap = call(app, "audio_playback_snapshot", Json{{"id", id}});
    ASSERT_TRUE(snap.ok) << snap.value.dump();
    ASSERT_TRUE(snap.value["error"].is_null()) << snap.value.dump();
    // A command line can only be seen while its process lives, so the scan is repeated during
    // playback, on polls 0, 5, 10 and so on, and one hit is enough.
    if (i % 5 == 0) token_on_a_command_line |= any_command_line_holds(token);
    if (snap.value["phase"] == "ended") break;
    std::this_thread::sleep_for(100ms);
  }
  // The player is closed before the capture is read, since the PCM may still hold back its last
  // frames until then.
  ASSERT_TRUE(call(app, "audio_playback_close", Json{{"id", id}}).ok);

  EXPECT_FALSE(token_on_a_command_line);
  const auto seen = cloud.seen();
  ASSERT_GE(seen.size(), 4u);  // the playlist and its three segments, at least
  for (const auto& s : seen) EXPECT_EQ(s.authorization, "Bearer " + token) << s.path;

  const auto played_back = read_floats(capture);
  const auto local = read_floats(dir / "local.raw");
  // The capture holds two interleaved channels, hence the stride of 2; the local decode is mono.
  // Measuring from each onset removes the leading silence of the plan and of the device.
  const size_t a = onset(played_back, 2), b = onset(local, 1);
  ASSERT_LT(2 * a, played_back.size()) << "nothing was played";
  // Compares one second (48000 frames) starting 0.1 s after each onset. The onsets may differ a
  // little because they depend on a threshold, so shifts of up to 600 frames (12.5 ms) either way
  // are tried.
  const double r = best_correlation(played_back, 2, a + 4800, local, b + 4800, 48000, 600);
  EXPECT_GT(r, 0.99);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::native_audio_playback
