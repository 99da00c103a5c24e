// Proxy jobs through the commands, with the machine's FFmpeg on lavfi media (label `ffmpeg`)
// and with fake FFmpeg scripts for the failures: the transcode queue and its events, cancel,
// truncation, the one-job-per-entry rule, remux and stem renditions, share renditions and the
// HLG filter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "media/proxy/allowlist.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/commands.hpp"
#include "media/proxy/jobs.hpp"
#include "media/proxy/keys.hpp"
#include "media/proxy/master_playlist.hpp"
#include "media/proxy/probe.hpp"
#include "media/proxy/share.hpp"
#include "media/proxy/transcode.hpp"
#include "support.hpp"

namespace vm::proxy {
namespace {

using namespace std::chrono_literals;
using test::cat;

// Collects what the event sink receives from job threads while the test thread waits and reads.
// One mutex covers the list, and the readers hand out copies, so results stay valid while more
// events arrive.
class Events {
 public:
  // Events are only appended, so a position in the list is the order of arrival. Tests compare
  // positions to prove that one thing came before another.
  void add(const host::Event& e) {
    std::lock_guard l(m_);
    list_.push_back(e);
    cv_.notify_all();
  }
  // Waits until `done` holds for the events so far; false after `timeout`.
  bool wait(const std::function<bool(const std::vector<host::Event>&)>& done, std::chrono::milliseconds timeout = 30s) {
    // `done` runs with the mutex held, so it must look only at the list it is given. Calling
    // all(), names() or find() from it would lock the same mutex again and hang.
    std::unique_lock l(m_);
    // The condition is checked before the first sleep, so events that came before the call count
    // too and a fast job is not missed.
    return cv_.wait_for(l, timeout, [&] { return done(list_); });
  }
  std::vector<host::Event> all() {
    std::lock_guard l(m_);
    return list_;
  }
  // "name" of each event whose payload's `field` is `value`, in order.
  std::vector<std::string> names(const std::string& value, const std::string& field = "jobId") {
    std::vector<std::string> out;
    // The field is looked for before it is read, since reading a missing key of a constant JSON
    // object is not allowed and some events carry other fields.
    for (const auto& e : all())
      if (e.payload.contains(field) && e.payload[field] == value) out.push_back(e.name);
    return out;
  }
  // Returns a copy of the first match. Events without a `jobId` compare as an empty string and are
  // passed over.
  std::optional<host::Event> find(const std::string& name, const std::string& job_id) {
    for (const auto& e : all())
      if (e.name == name && e.payload.value("jobId", "") == job_id) return e;
    return std::nullopt;
  }
  // Uses the same match as find(), so after a true result find() with the same arguments has a
  // value and may be read directly.
  bool wait_event(const std::string& name, const std::string& job_id, std::chrono::milliseconds timeout = 30s) {
    return wait(
        [&](const auto& list) {
          for (const auto& e : list)
            if (e.name == name && e.payload.value("jobId", "") == job_id) return true;
          return false;
        },
        timeout);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<host::Event> list_;
};

// Either outcome ends a job. Waiting for both lets a test that expects one of them fail on its own
// check when the other comes, not on a 30-second timeout. A kept partial is reported after the
// error and is no end of its own.
bool ends_job(const host::Event& e) { return e.name == "proxy:complete" || e.name == "proxy:error"; }

// A whole application around one temporary folder: commands, states, cache and an event sink, with
// real or fake FFmpeg. The folder is declared first and so destroyed last, after everything that
// may still use files in it.
struct JobApp {
  test::TempDir tmp;
  host::AppContext app{2, 2};
  std::shared_ptr<CacheState> cache;
  std::shared_ptr<ProxyState> state;
  std::shared_ptr<FfmpegState> ffmpeg = std::make_shared<FfmpegState>();
  Events events;
  int sink = 0;

  // `ffmpeg_body`: a shell script standing in for FFmpeg (FFprobe stays the real one).
  explicit JobApp(const std::string& ffmpeg_body = "") {
    register_proxy_commands(app.commands());
    manage_proxy_state(app.states());
    FfmpegPaths p = test::system_ffmpeg();
    // Set by hand and not detected, so filter choices do not depend on what the helper reports.
    p.has_zscale = true;
    if (!ffmpeg_body.empty()) p.ffmpeg = script("ffmpeg", ffmpeg_body);
    ffmpeg->store(p);
    app.states().manage(ffmpeg);
    cache = std::make_shared<CacheState>(tmp.dir("cache/proxy"));
    app.states().manage(cache);
    state = app.states().try_get<ProxyState>();
    // The sink keeps a pointer to this object, so it has to be removed before the object goes.
    sink = app.events().add_sink([this](const host::Event& e) { events.add(e); });
  }
  // The order matters: the state is shut down, then the runtime is joined, and only then is the
  // sink removed. `events` is declared after `app` and so destroyed before it; an event sent later
  // would reach a dead list.
  ~JobApp() {
    state->shutdown();
    app.runtime().join();
    app.events().remove_sink(sink);
  }
  // Every script starts by leaving its last argument in `$last`. Fakes use it to tell the HLS run,
  // whose output is `output_%v.m3u8`, from FFmpeg's other runs.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = tmp.sub(name);
    test::write_file(path, "#!/bin/sh\nfor last; do :; done\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Always uses the machine's FFmpeg, even when the jobs run a fake, so sources are real files.
  // The output path goes last, where FFmpeg expects it.
  std::string media(const std::string& name, const std::vector<std::string>& args) {
    const std::string out = tmp.sub(name);
    test::run_ffmpeg(cat({args, {out}}));
    return out;
  }
  // Gives the job id as a string, or an object with `error` when the command refuses. Reading the
  // result as a string therefore throws on a refusal, which keeps a failed start from passing
  // unseen.
  Json start(const std::string& source, const std::string& project, bool video_only = false) {
    const host::Answer a = test::call(app, "proxy_start_generation",
                                      {{"args", {{"sourcePath", source}, {"projectId", project}, {"maxHeight", 540},
                                                 {"crf", 28}, {"videoOnly", video_only}}}});
    return a.ok ? a.value : Json{{"error", a.value}};
  }
  // For commands answered from the runtime. The callback writes to a local variable by reference,
  // which is allowed only because the join ends before the function returns.
  host::Answer call_async(const std::string& name, Json args) {
    host::Answer answer{false, Json()};
    host::dispatch(app, name, std::move(args), {}, "main", [&answer](host::Answer a) { answer = std::move(a); });
    app.runtime().join();
    return answer;
  }
  // A job's last event can be seen before its thread has finished. Tests wait here before they
  // look at the registry or at what is left on disk.
  bool idle() { return state->threads->wait_idle(20s); }
  bool registry_empty() { return state->registry->lock()->empty(); }
};

// Runs the real FFmpeg, reading the source at `speed` times its rate for HLS runs, so a 20-s
// source takes 20/speed seconds and its first segment can be seen before it ends.
std::string paced_ffmpeg(int speed) {
  // The read rate is put before the job's own arguments because it applies to the input that
  // follows it. Runs with another output go at full speed, so only the HLS part is slowed.
  return "if [ \"$last\" = \"output_%v.m3u8\" ]; then exec ffmpeg -readrate " + std::to_string(speed) +
         " \"$@\"; fi\nexec ffmpeg \"$@\"\n";
}

// Only the input half of a command line. The caller adds further inputs and the codec options, and
// media() adds the output.
std::vector<std::string> tiny_video(int seconds, const std::string& size = "160x120", const std::string& rate = "10") {
  return {"-f", "lavfi", "-i", "testsrc=duration=" + std::to_string(seconds) + ":size=" + size + ":rate=" + rate};
}
std::vector<std::string> tone(int seconds) {
  return {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)};
}
const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "ultrafast"};

// The streams FFprobe finds behind an HLS master playlist: "video:h264", "audio:aac", ...
// (each stream once: FFprobe lists them again under their program).
std::vector<std::string> probe_streams(const std::string& master) {
  // Sorting the result makes comparisons independent of the order in which the renditions were
  // mapped.
  SpawnOptions o;
  o.argv = {test::system_ffmpeg().ffprobe, "-v", "error", "-show_entries", "stream=index,codec_name,codec_type", "-of",
            "csv=p=0", master};
  const RunResult r = run_with_timeout(o, 30s);
  std::map<std::string, std::string> by_index;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // A line such as `0,h264,video` has its commas at 1 and 6: the index is `0`, the codec `h264`
    // and the type `video`, which gives `video:h264`. Lines with fewer than two commas are
    // skipped.
    const auto a = line.find(','), b = line.rfind(',');
    if (a == std::string::npos || a == b) continue;
    // Keyed by stream index, so a stream listed a second time overwrites itself and does not count
    // twice.
    by_index[line.substr(0, a)] = line.substr(b + 1) + ":" + line.substr(a + 1, b - a - 1);
  }
  std::vector<std::string> out;
  for (auto& [i, s] : by_index) out.push_back(s);
  std::sort(out.begin(), out.end());
  return out;
}

size_t count(const std::vector<std::string>& v, const std::string& x) { return std::count(v.begin(), v.end(), x); }
// Gives -1 when the text is absent, which is less than any real position. An order check alone
// would accept that, so presence is checked apart where it matters, as for `live` below.
ptrdiff_t index_of(const std::vector<std::string>& v, const std::string& x) {
  auto it = std::find(v.begin(), v.end(), x);
  return it == v.end() ? -1 : it - v.begin();
}

// ---------------------------------------------------------------------------------------------
// Transcodes

TEST(FfmpegJobs, TranscodeEventsQueueAndRecord) {
  JobApp a(paced_ffmpeg(10));
  // At 25 frames per second the encoder's key frames (every 250) give 10-s segments.
  const std::string hevc = a.media("hevc.mkv", cat({tiny_video(20, "160x120", "25"), tone(20), {"-c:v", "libx265", "-preset", "ultrafast",
                                                                                 "-x265-params", "log-level=none",
                                                                                 "-c:a", "aac", "-shortest"}}));
  // A second, very short source, so that most of the waiting seen below is for the first job.
  const std::string other = a.media("other.mp4", cat({tiny_video(1), kX264}));

  const Json first = a.start(hevc, "p1");
  ASSERT_TRUE(first.is_string()) << first.dump();
  const std::string id = first.get<std::string>();
  // The key depends on the source and the video-only flag, not on the project. The job id adds the
  // project to it, which is why two projects can ask for the same proxy under one key.
  const std::string key = compute_playback_key(hevc, false);
  EXPECT_EQ(id, key + "-p1");

  // Another project asking for the same proxy joins the running job: no second writer.
  EXPECT_EQ(a.start(hevc, "p2"), id);
  // Another source cannot join the running job, so this request waits. Its id is handed out at
  // once, before the job exists.
  const Json second = a.start(other, "p1");
  ASSERT_TRUE(second.is_string()) << second.dump();
  const std::string other_id = second.get<std::string>();
  // The same waiting request again is not queued twice.
  EXPECT_EQ(a.start(other, "p1"), other_id);
  auto queued = a.events.find("proxy:queued", other_id);
  ASSERT_TRUE(queued);
  EXPECT_EQ(to_compact(queued->payload), R"({"jobId":")" + other_id + R"(","position":1})");
  // One waiting job although it was asked for twice. The position in the event counts from 1.
  EXPECT_EQ(a.state->queue->lock()->size(), 1u);

  // The second job runs only after the first, so its completion means both have ended; the longer
  // limit covers the two runs.
  ASSERT_TRUE(a.events.wait_event("proxy:complete", other_id, 60s));
  const auto names = a.events.names(id);
  EXPECT_EQ(count(names, "proxy:complete"), 1u);
  EXPECT_EQ(count(names, "proxy:error"), 0u);
  // Announced once, when enough has been written to start playing, and before the job completes.
  EXPECT_EQ(count(names, "proxy:livePlayable"), 1u);
  const auto live = index_of(names, "proxy:livePlayable");
  EXPECT_LT(index_of(names, "proxy:progress"), index_of(names, "proxy:complete"));
  EXPECT_LT(live, index_of(names, "proxy:complete"));
  EXPECT_GE(live, 0);

  // The waiting request started only after the first job had ended.
  const auto all = a.events.all();
  // Notes where the first job completed and where the second sent its first event other than the
  // queue notice. If the second never started, its position stays 0 and the comparison below
  // fails.
  size_t first_end = 0, other_start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == "proxy:complete" && all[i].payload["jobId"] == id) first_end = i;
    if (all[i].name != "proxy:queued" && all[i].payload.value("jobId", "") == other_id && !other_start) other_start = i;
  }
  EXPECT_GT(other_start, first_end);

  const std::string master = a.cache->dir() + "/" + key + "/master.m3u8";
  EXPECT_EQ(to_compact(a.events.find("proxy:complete", id)->payload),
            R"({"jobId":")" + id + R"(","proxyPath":")" + master + R"(","sourceKey":")" + key + R"("})");
  auto entries = a.cache->list_entries();
  auto it = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.first == key; });
  ASSERT_NE(it, entries.end());
  // p2 joined the running job, but the entry names only the project that started it.
  EXPECT_EQ(it->second.project_ids, std::vector<std::string>{"p1"});
  EXPECT_EQ(it->second.mp4_filename, key + "/proxy.mp4");
  EXPECT_NEAR(it->second.proxy_duration_sec, 20, 1);
  EXPECT_TRUE(test::exists(a.cache->dir() + "/" + key + "/proxy.mp4"));
  EXPECT_TRUE(a.idle());
  EXPECT_TRUE(a.registry_empty());
}

TEST(FfmpegJobs, CancelKeepsAPlayablePartial) {
  // At 4 times its rate the 20-s source takes about 5 s, and its first 10-s segment is there after
  // about 2.5 s. That leaves time to cancel while the job is still writing.
  JobApp a(paced_ffmpeg(4));
  const std::string src = a.media("src.mp4", cat({tiny_video(20, "160x120", "25"), tone(20), kX264, {"-c:a", "aac", "-shortest"}}));
  const std::string other = a.media("other.mp4", cat({tiny_video(1), kX264}));
  const std::string id = a.start(src, "p").get<std::string>();
  const std::string other_id = a.start(other, "p").get<std::string>();
  ASSERT_TRUE(a.events.wait_event("proxy:livePlayable", id)) << to_compact(Json(a.events.names(id)));

  // A waiting request is dropped with its own event; the running job goes on.
  ASSERT_TRUE(test::call(a.app, "proxy_cancel_generation", {{"jobId", other_id}}).ok);
  EXPECT_EQ(to_compact(a.events.find("proxy:error", other_id)->payload),
            R"({"jobId":")" + other_id + R"(","kind":"cancelled","message":"queued transcode cancelled by user"})");
  // A copy of the running id that waits in the queue goes with it.
  a.state->queue->lock()->push_back(QueuedJob{id, src, "p", 540, 28, false, compute_playback_key(src, false)});

  ASSERT_TRUE(test::call(a.app, "proxy_cancel_generation", {{"jobId", id}}).ok);
  // Without this removal the waiting copy would start as soon as the cancelled run ended, and the
  // user's cancel would seem to have no effect.
  EXPECT_TRUE(a.state->queue->lock()->empty());
  EXPECT_TRUE(a.idle());
  const auto names = a.events.names(id);
  const auto err = index_of(names, "proxy:error");
  ASSERT_GE(err, 0);
  // The partial is reported directly after the error, so a listener first learns that the job is
  // over and then that its segments can still be played.
  EXPECT_EQ(index_of(names, "proxy:cancelledPartial"), err + 1);
  EXPECT_EQ(count(names, "proxy:complete"), 0u);
  EXPECT_EQ(a.events.find("proxy:error", id)->payload["message"], "transcode cancelled by user");
  EXPECT_EQ(a.events.find("proxy:cancelledPartial", id)->payload["keptSegments"], true);

  const std::string folder = a.cache->dir() + "/" + compute_playback_key(src, false);
  // Each variant playlist must carry the end tag. Without it a player takes the playlist for a
  // live one and keeps asking for segments that will never come.
  size_t variants = 0;
  for (const auto& name : test::list_names(folder)) {
    if (!name.starts_with("output_") || !name.ends_with(".m3u8")) continue;
    ++variants;
    const std::string text = test::read_file(folder + "/" + name);
    EXPECT_TRUE(text.ends_with("#EXT-X-ENDLIST\n")) << name;
  }
  EXPECT_EQ(variants, 2u);  // the picture and the embedded track
  // The segments stay on disk, but a partial is not entered in the index, so it is not listed as a
  // finished proxy.
  EXPECT_TRUE(a.cache->list_entries().empty());
  // Unknown ids: success, nothing sent.
  const size_t before = a.events.all().size();
  EXPECT_TRUE(test::call(a.app, "proxy_cancel_generation", {{"jobId", "nobody"}}).ok);
  EXPECT_EQ(a.events.all().size(), before);
}

// A fake FFmpeg that writes `seconds` of video playlist in its folder and ends with `code`.
std::string fake_hls(double seconds, int code, const std::string& before = "") {
  // The length claimed in the playlist stands in for real output: the segment is an empty file.
  // `before` runs in every call of the script, while any run other than the HLS one exits with 1.
  return before + "if [ \"$last\" = \"output_%v.m3u8\" ]; then\n"
                  "  printf '#EXTM3U\\n#EXT-X-STREAM-INF:BANDWIDTH=1\\noutput_video.m3u8\\n' > master.m3u8\n"
                  "  printf '#EXTM3U\\n#EXTINF:" +
         std::to_string(seconds) + ",\\nsegment_video_000.ts\\n#EXT-X-ENDLIST\\n' > output_video.m3u8\n"
                                   "  : > segment_video_000.ts\n  exit " +
         std::to_string(code) + "\nfi\nexit 1\n";
}

// A failed run must report its cause, delete its folder and record nothing, whatever way it
// failed.
TEST(FfmpegJobs, FailuresOfTheRun) {
  struct Case {
    std::string name;
    std::string ffmpeg;
    std::string kind;
    std::string message;
  };
  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += "echo line" + std::to_string(i) + " >&2\n";
  // Without a line naming the error, the last few lines are the cause.
  std::string last5;
  for (int i = 8; i <= 12; ++i) last5 += (i > 8 ? "\n" : "") + std::string("line") + std::to_string(i);
  // Success with 10 of 20 seconds written is still a failure. In the third case the encoder's
  // statistics come last, yet the message picks the line that says what failed. A process killed
  // by a signal has no exit code, hence None.
  const std::vector<Case> cases = {
      {"ends early with success", fake_hls(10, 0), "ffmpeg",
       "Sortie tronquée : 10.0s sur 20.0s. La source est peut-être corrompue autour de 10.0s."},
      {"fails", lines + "exit 1\n", "ffmpeg", "ffmpeg exited with status Some(1)\n" + last5},
      {"fails after its statistics", "echo '[libx264 @ 0x1] frame I:1     Avg QP:20.00  size:  6507' >&2\n"
       "echo '[hls @ 0x2] Failed to open file '\\''seg0.ts'\\''' >&2\n"
       "echo '[libx264 @ 0x1] kb/s:127.14' >&2\nexit 1\n",
       "ffmpeg", "ffmpeg exited with status Some(1)\n[hls @ 0x2] Failed to open file 'seg0.ts'"},
      {"killed", "kill -9 $$\n", "ffmpeg", "ffmpeg exited with status None\n"},
  };
  for (const auto& c : cases) {
    // A new application for each case gives it an empty cache and its own fake.
    JobApp a(c.ffmpeg);
    // 32x32 at 2 frames per second is 40 tiny frames, quick to encode but truly 20 s long. The
    // truncation check compares against that length.
    const std::string src = a.media("src.mp4", cat({tiny_video(20, "32x32", "2"), kX264}));
    const std::string id = a.start(src, "p").get<std::string>();
    ASSERT_TRUE(a.events.wait_event("proxy:error", id)) << c.name;
    EXPECT_TRUE(a.idle());
    const auto e = a.events.find("proxy:error", id);
    EXPECT_EQ(e->payload["kind"], c.kind) << c.name;
    EXPECT_EQ(e->payload["message"], c.message) << c.name;
    // Unlike a cancelled run, a failed one leaves no folder: its segments are not kept for
    // playing.
    EXPECT_FALSE(test::exists(a.cache->dir() + "/" + compute_playback_key(src, false))) << c.name;
    EXPECT_TRUE(a.cache->list_entries().empty());
    EXPECT_EQ(count(a.events.names(id), "proxy:complete"), 0u);
  }
}

TEST(FfmpegJobs, StaleFolderEmptiedAndUnrecordedEntryReported) {
  // The fake waits half a second before it writes anything. In that time the folder can be seen
  // empty, and a leftover playlist would have its chance to be announced by mistake.
  JobApp a(fake_hls(20, 0, "sleep 0.5\n"));
  const std::string src = a.media("src.mp4", cat({tiny_video(20, "32x32", "2"), kX264}));
  const std::string key = compute_playback_key(src, false);
  const std::string folder = a.cache->dir() + "/" + key;
  // What an older run left: a kept partial naming a variant, and its entry.
  test::write_file(folder + "/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\noutput_video.m3u8\n");
  test::write_file(folder + "/segment_video_000.ts", "old");
  CacheEntry old;
  // This entry is saved while saving still works. The folder created below then takes the name of
  // the index's temporary file, so the next save must fail.
  old.proxy_filename = key + "/master.m3u8";
  old.source_path = src;
  a.cache->record(key, old);

  // The index cannot be saved any more: the new entry cannot be recorded.
  std::filesystem::create_directories(a.cache->dir() + "/index.json.tmp");
  const std::string id = a.start(src, "p").get<std::string>();
  EXPECT_TRUE(test::list_names(folder).empty());  // emptied before FFmpeg started
  // The watcher looks at once: the old partial would have been announced by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count(a.events.names(id), "proxy:livePlayable"), 0u);
  // Waits for either end, so that a wrong completion is caught by the count below and not by
  // running out of time.
  ASSERT_TRUE(a.events.wait(
      [&](const auto& list) { return std::any_of(list.begin(), list.end(), [&](auto& e) { return ends_job(e); }); }));
  EXPECT_TRUE(a.idle());
  EXPECT_EQ(count(a.events.names(id), "proxy:complete"), 0u);
  const auto e = a.events.find("proxy:error", id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload["kind"], "ffmpeg");
  // Only the start of the message is fixed; the cause that follows comes from the failed save. The
  // job ends as an error even though its output was whole.
  EXPECT_EQ(e->payload["message"].get<std::string>().rfind("Le proxy n'a pas pu être enregistré dans le cache : ", 0), 0u)
      << e->payload.dump();
}

TEST(FfmpegJobs, EveryJobEndStartsTheQueueAndDropsAreReported) {
  // All three jobs use a fake that fails after 0.4 s. That is long enough for the remux to be
  // running while the two transcodes are queued behind it.
  JobApp a("sleep 0.4\nexit 1\n");
  const std::string video = a.media("v.mp4", cat({tiny_video(1), kX264}));
  const std::string gone = a.media("gone.mp4", cat({tiny_video(1, "32x32"), kX264}));
  const std::string next = a.media("next.mp4", cat({tiny_video(1, "48x48"), kX264}));

  const host::Answer remux =
      test::call(a.app, "proxy_start_remux", {{"args", {{"sourcePath", video}, {"projectId", "p"}}}});
  ASSERT_TRUE(remux.ok) << remux.value.dump();
  const std::string remux_id = remux.value["jobId"];
  // A running remux makes transcodes wait.
  const std::string gone_id = a.start(gone, "p").get<std::string>();
  const std::string next_id = a.start(next, "p").get<std::string>();
  // Position 2, as the source that is about to vanish holds position 1.
  EXPECT_EQ(a.events.find("proxy:queued", next_id)->payload["position"], 2);
  // The file passed the check when its job was queued. Removing it now makes the second check, at
  // the moment the job leaves the queue, the one that fails.
  std::filesystem::remove(gone);

  // The remux's end starts the queue: the vanished source is reported, the next one runs.
  ASSERT_TRUE(a.events.wait_event("proxy:error", next_id));
  EXPECT_TRUE(a.idle());
  EXPECT_EQ(a.events.find("proxy:error", remux_id)->payload["message"], "remux ffmpeg exited Some(1)\n");
  // A job that cannot leave the queue is reported under its own id, with the usual start error
  // behind a prefix. Otherwise the page would wait forever for a job that no longer exists.
  const auto dropped = a.events.find("proxy:error", gone_id);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->payload["message"],
            "Failed to start queued proxy job: Le fichier source est introuvable. Il a peut-être été déplacé ou son "
            "volume déconnecté:\n" + gone);
  EXPECT_EQ(a.events.find("proxy:error", next_id)->payload["message"], "ffmpeg exited with status Some(1)\n");
}

// Refused starts answer with their error directly and leave no slot behind, since a forgotten slot
// would make later jobs wait for nothing.
TEST(FfmpegJobs, StartErrors) {
  JobApp a;
  const std::string missing = a.tmp.sub("missing.mp4");
  const std::string not_found =
      "Le fichier source est introuvable. Il a peut-être été déplacé ou son volume déconnecté:\n" + missing;
  EXPECT_EQ(a.start(missing, "p")["error"], not_found);
  EXPECT_EQ(test::call(a.app, "proxy_start_remux", {{"args", {{"sourcePath", missing}, {"projectId", "p"}}}}).value,
            not_found);
  const std::string video = a.media("v.mp4", cat({tiny_video(1), kX264}));
  // The stem's file is missing as well, yet the answer names the id: the id is checked before any
  // path is looked at.
  const host::Answer bad = test::call(
      a.app, "proxy_start_share_generation",
      {{"args", {{"sourcePath", video}, {"projectId", "p"}, {"stemPaths", {{{"stemId", "../x"}, {"path", "/gone"}}}}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "invalid stem_id: ../x");
  EXPECT_TRUE(a.registry_empty());
}

// ---------------------------------------------------------------------------------------------
// Remux and stem renditions

TEST(FfmpegRemux, Ac3MkvThenStemRenditionsAndReKey) {
  // Follows one cache entry through its life: made by a remux, found again, moved to a new key
  // when a stem is added, then moved again when that stem's file changes.
  JobApp a;
  const std::string mkv = a.media("film.mkv", cat({tiny_video(2), tone(2), kX264, {"-c:a", "ac3", "-shortest"}}));
  const std::string stem = a.media("voice.wav", tone(2));

  const host::Answer r = test::call(a.app, "proxy_start_remux", {{"args", {{"sourcePath", mkv}, {"projectId", "p"}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string key = r.value["sourceKey"];
  // A new remux answers with no path yet and `cached` false; the job id joins a fixed prefix, the
  // key and the project. The second request below gets the path in the answer itself.
  EXPECT_EQ(to_compact(r.value),
            R"({"jobId":"remux-)" + key + R"(-p","cached":false,"proxyPath":null,"sourceKey":")" + key + R"("})");
  ASSERT_TRUE(a.events.wait_event("proxy:complete", r.value["jobId"]));
  EXPECT_TRUE(a.idle());
  const std::string folder = a.cache->dir() + "/" + key;
  // The AC-3 sound has become AAC, while the picture is still H.264.
  EXPECT_EQ(probe_streams(folder + "/master.m3u8"), (std::vector<std::string>{"audio:aac", "video:h264"}));

  const host::Answer again = test::call(a.app, "proxy_start_remux", {{"args", {{"sourcePath", mkv}, {"projectId", "p"}}}});
  EXPECT_EQ(again.value["cached"], true);
  EXPECT_EQ(again.value["proxyPath"], folder + "/master.m3u8");

  Json stems = Json::array({{{"stemId", "voice"}, {"path", stem}}});
  host::Answer added = a.call_async("proxy_add_stem_rendition",
                                    {{"args", {{"sourceKey", key}, {"sourcePath", mkv}, {"stemId", "voice"},
                                               {"stemPath", stem}, {"allStems", stems}}}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  const std::string key2 = added.value;
  // A remux key covers the stems as well as the source, so adding one changes the key. The next
  // lookup with the same stems computes this key and finds the entry.
  EXPECT_EQ(key2, compute_remux_key(mkv, {{"voice", stem}}));
  // The folder moves to the new key and is not copied: the old one is gone, and the index holds
  // one entry, not two.
  EXPECT_FALSE(test::exists(folder));
  const std::string folder2 = a.cache->dir() + "/" + key2;
  const std::string master2 = test::read_file(folder2 + "/master.m3u8");
  EXPECT_NE(master2.find("NAME=\"stem_voice\""), std::string::npos);
  EXPECT_EQ(probe_streams(folder2 + "/master.m3u8"), (std::vector<std::string>{"audio:aac", "audio:aac", "video:h264"}));
  auto entries = a.cache->list_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, key2);

  // The stem is re-rendered: its old rendition must not stay under the new key.
  const std::string stamp = test::read_file(folder2 + "/stem_voice.source");
  test::run_ffmpeg(cat({tone(1), {stem}}));
  // Sets a fixed modification time, so the change is seen however quickly the two renders follow
  // each other.
  test::set_mtime(stem, 1'000'000'000);
  added = a.call_async("proxy_add_stem_rendition", {{"args", {{"sourceKey", key2}, {"sourcePath", mkv}, {"stemId", "voice"},
                                                              {"stemPath", stem}, {"allStems", stems}}}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  const std::string folder3 = a.cache->dir() + "/" + added.value.get<std::string>();
  EXPECT_NE(test::read_file(folder3 + "/stem_voice.source"), stamp);
  // The new stem lasts 1 s where the old one lasted 2, so the length proves that the rendition was
  // encoded again.
  EXPECT_NEAR(sum_playlist_duration(folder3 + "/output_stem_voice.m3u8"), 1, 0.2);

  // Refusals, in their order.
  struct Case {
    Json args;
    std::string error;
  };
  // Cases hold further errors beyond the one they expect, which fixes the order of the checks: the
  // source key, then the stem ids, then the stem file, then the cached remux. The first case has a
  // bad key, a bad id and a missing file, and only the key is named.
  const std::vector<Case> cases = {
      {{{"sourceKey", "a/b"}, {"sourcePath", mkv}, {"stemId", "../x"}, {"stemPath", "/gone"}}, "invalid source_key: \"a/b\""},
      {{{"sourceKey", "abc"}, {"sourcePath", mkv}, {"stemId", "v"}, {"stemPath", "/gone"},
        {"allStems", {{{"stemId", "a\\b"}, {"path", "/gone"}}}}},
       "invalid stem_id: a\\b"},
      {{{"sourceKey", "abc"}, {"sourcePath", mkv}, {"stemId", "v"}, {"stemPath", "/gone"}}, "stem file not found: /gone"},
      {{{"sourceKey", "abc"}, {"sourcePath", mkv}, {"stemId", "v"}, {"stemPath", stem}},
       "no cached remux for this source (master.m3u8 missing)"},
  };
  for (const auto& c : cases) {
    const host::Answer e = a.call_async("proxy_add_stem_rendition", {{"args", c.args}});
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.value, c.error);
  }
}

// A remux (or share) job still writing the folder keeps a stem addition out of it; the addition
// itself holds the folder only while it runs.
TEST(FfmpegRemux, StemAdditionRefusedWhileAJobWritesTheFolder) {
  JobApp a;
  const std::string video = a.media("v.mp4", cat({tiny_video(1), kX264}));
  const std::string stem = a.media("s.wav", tone(1));
  const std::string key = "abc123";
  const std::string folder = a.cache->dir() + "/" + key;
  // A playlist written by hand makes the folder look like a finished remux, so the missing-master
  // refusal cannot be the one that answers.
  test::write_file(folder + "/master.m3u8", "#EXTM3U\n");
  // Reserving a slot directly stands in for a running remux. The state lasts exactly as long as
  // the test wants, with no process to time.
  JobSlot slot;
  slot.kind = JobKind::Remux;
  slot.folder_name = key;
  slot.key = key;
  slot.folder = folder;
  ASSERT_EQ(reserve_slot(*a.state->registry, "remux-abc123-p", std::move(slot), false).outcome, Reserve::Reserved);
  const Json args = {{"args", {{"sourceKey", key}, {"sourcePath", video}, {"stemId", "v"}, {"stemPath", stem}}}};
  const host::Answer refused = a.call_async("proxy_add_stem_rendition", args);
  EXPECT_FALSE(refused.ok);
  // The refusal names the job that holds the folder, and nothing has been written there.
  EXPECT_EQ(refused.value, "remux still being written for this source: remux-abc123-p");
  EXPECT_FALSE(test::exists(folder + "/output_stem_v.m3u8"));

  // Once the slot is taken out, the very same request succeeds.
  take_slot(*a.state->registry, "remux-abc123-p");
  const host::Answer added = a.call_async("proxy_add_stem_rendition", args);
  ASSERT_TRUE(added.ok) << added.value.dump();
  // The folder is read from the answer, because the addition may have moved it to another key.
  EXPECT_TRUE(test::exists(a.cache->dir() + "/" + added.value.get<std::string>() + "/output_stem_v.m3u8"));
  // The addition's own reservation is released when it ends; one left behind would refuse the next
  // addition.
  EXPECT_TRUE(registry_empty(*a.state->registry));
}

// A transcode proxy is found again by its source's key alone: a stem added to it stays in its
// folder under that key, or the next load would miss the proxy and transcode again.
TEST(FfmpegRemux, StemAddedToAProxyKeepsItsKey) {
  JobApp a;
  const std::string video = a.media("v.mp4", cat({tiny_video(1), kX264}));
  const std::string stem = a.media("s.wav", tone(1));
  // This is the playback key, not a remux key, and that difference is what keeps the folder where
  // it is.
  const std::string key = compute_playback_key(video, false);
  const std::string folder = a.cache->dir() + "/" + key;
  test::write_file(folder + "/master.m3u8",
                   "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_audio\",NAME=\"audio_0\",DEFAULT=YES,"
                   "URI=\"output_emb_0.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"group_audio\"\noutput_video.m3u8\n");
  CacheEntry entry;
  entry.proxy_filename = key + "/master.m3u8";
  entry.source_path = video;
  a.cache->record(key, entry);

  const Json args = {{"args", {{"sourceKey", key}, {"sourcePath", video}, {"stemId", "cut"}, {"stemPath", stem}}}};
  const host::Answer added = a.call_async("proxy_add_stem_rendition", args);
  ASSERT_TRUE(added.ok) << added.value.dump();
  EXPECT_EQ(added.value, key);
  const std::string master = test::read_file(folder + "/master.m3u8");
  // The new rendition is added beside the embedded one. Losing the older line would silence the
  // film's own sound.
  EXPECT_NE(master.find("URI=\"output_stem_cut.m3u8\""), std::string::npos) << master;
  EXPECT_NE(master.find("URI=\"output_emb_0.m3u8\""), std::string::npos) << master;
  EXPECT_NEAR(sum_playlist_duration(folder + "/output_stem_cut.m3u8"), 1, 0.2);
  auto entries = a.cache->list_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, key);
  // The entry was recorded without a size and now carries one, so the cache limit can count this
  // folder.
  EXPECT_GT(entries[0].second.size_bytes, 0u);
  EXPECT_TRUE(registry_empty(*a.state->registry));
}

TEST(FfmpegRemux, UnsafeStemIdsNeverReachFfmpegOrPlaylists) {
  JobApp a;
  const std::string video = a.media("v.mp4", cat({tiny_video(1), kX264}));
  const std::string stem = a.media("s.wav", tone(1));
  // The comma, colon and space separate parts of FFmpeg's stream map, the percent sign belongs to
  // its file name patterns, and the quotes would end a playlist attribute. Such an id is accepted
  // but must reach neither as it stands.
  const std::string id = "fx:1,name:video \"50%\"";
  const host::Answer r = test::call(
      a.app, "proxy_start_remux",
      {{"args", {{"sourcePath", video}, {"projectId", "p"}, {"stemPaths", {{{"stemId", id}, {"path", stem}}}}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_TRUE(a.events.wait_event("proxy:complete", r.value["jobId"])) << to_compact(Json(a.events.names(r.value["jobId"])));
  EXPECT_TRUE(a.idle());
  const std::string folder = a.cache->dir() + "/" + r.value["sourceKey"].get<std::string>();
  const std::string master = test::read_file(folder + "/master.m3u8");
  EXPECT_EQ(master.find("fx:1"), std::string::npos);
  // The name derived by stem_variant_name takes the id's place in both the playlist and the file
  // name. Code that looks for the rendition has to derive it the same way.
  EXPECT_NE(master.find(stem_variant_name(id)), std::string::npos) << master;
  EXPECT_TRUE(test::exists(folder + "/output_" + stem_variant_name(id) + ".m3u8"));
  // FFmpeg lists an audio rendition without embedded audio also as a variant of its own.
  auto streams = probe_streams(folder + "/master.m3u8");
  // Dropping neighbouring duplicates is enough here, since probe_streams returns a sorted list.
  streams.erase(std::unique(streams.begin(), streams.end()), streams.end());
  EXPECT_EQ(streams, (std::vector<std::string>{"audio:aac", "video:h264"})) << master;
}

TEST(FfmpegRemux, OneJobPerEntryCancelAndClear) {
  // The fake writes nothing and outlasts the test's steps, so jobs end only when they are
  // cancelled or cleared.
  JobApp a("exec sleep 20\n");
  const std::string video = a.media("v.mp4", cat({tiny_video(1), kX264}));
  auto remux = [&](const std::string& project) {
    return test::call(a.app, "proxy_start_remux", {{"args", {{"sourcePath", video}, {"projectId", project}}}}).value;
  };
  const Json first = remux("p1");
  // A second project (same rendition) gets the running job's id; no second FFmpeg.
  EXPECT_EQ(remux("p2")["jobId"], first["jobId"]);
  EXPECT_EQ(a.state->registry->lock()->size(), 1u);
  ASSERT_TRUE(test::call(a.app, "proxy_cancel_generation", {{"jobId", first["jobId"]}}).ok);
  // The events are read without waiting: they have been sent by the time the cancel command
  // answers.
  EXPECT_EQ(a.events.find("proxy:error", first["jobId"])->payload["kind"], "cancelled");
  EXPECT_TRUE(a.events.find("proxy:cancelledPartial", first["jobId"]));
  EXPECT_TRUE(a.registry_empty());

  // Clearing finds the source's remux jobs and renditions by the source path recorded with them.
  const Json again = remux("p1");
  const std::string folder = a.cache->dir() + "/" + again["sourceKey"].get<std::string>();
  // The folder exists from the start of the job, as the fake creates none itself.
  EXPECT_TRUE(test::exists(folder));
  CacheEntry done;  // a finished remux of the same source under another stem set
  done.proxy_filename = "otherkey/master.m3u8";
  done.source_path = video;
  test::write_file(a.cache->dir() + "/otherkey/master.m3u8", "#EXTM3U\n");
  a.cache->record("otherkey", done);
  // The copy has the same source path and differs in its key and playlist path. Clearing must tell
  // them apart by the key, or it would throw away a proxy that took a whole transcode to make.
  CacheEntry proxy = done;  // its transcode proxy stays
  const std::string pkey = compute_playback_key(video, false);
  proxy.proxy_filename = pkey + "/master.m3u8";
  a.cache->record(pkey, proxy);

  ASSERT_TRUE(test::call(a.app, "proxy_clear_remux", {{"sourcePath", video}}).ok);
  // Clearing cancels the running remux as well as deleting finished ones, so no job goes on
  // writing into a folder that is gone.
  EXPECT_TRUE(a.registry_empty());
  EXPECT_FALSE(test::exists(folder));
  EXPECT_FALSE(test::exists(a.cache->dir() + "/otherkey"));
  auto entries = a.cache->list_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, pkey);
  EXPECT_TRUE(a.idle());
}

// ---------------------------------------------------------------------------------------------
// Rotated sources, truncated sources, progress

// "width,height" of the first picture stream behind a playlist.
std::string picture_size(const std::string& playlist) {
  SpawnOptions o;
  // Reads the stored size of the encoded picture. A result of `180,320` for the phone clip
  // therefore means upright pixels, not a picture that a player still has to turn.
  o.argv = {test::system_ffmpeg().ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
            "-of", "csv=p=0", playlist};
  const RunResult r = run_with_timeout(o, 30s);
  return r.out.substr(0, r.out.find('\n'));  // FFprobe lists the stream again under its program
}

// Progress events without a `done` field count as unfinished, so only the project's final event
// matches.
bool share_done(const std::vector<host::Event>& list, const std::string& project) {
  return std::any_of(list.begin(), list.end(), [&](auto& e) {
    return e.payload.value("projectId", "") == project && e.payload.value("done", false);
  });
}

TEST(FfmpegRotation, RotatedSourcesComeOutUprightOnEveryPath) {
  JobApp a;
  // A phone clip: H.264 stored 320x180 with a display rotation of 90 degrees, PCM sound in MOV.
  const std::string plain = a.media("plain.mov", cat({tiny_video(2, "320x180"), tone(2), kX264,
                                                      {"-c:a", "pcm_s16le", "-shortest"}}));
  // The rotation option is given before the input and the streams are copied, so the pixels stay
  // 320x180 and only the rotation data is added.
  const std::string rotated = a.media("rotated.mov", {"-display_rotation", "90", "-i", plain, "-c", "copy"});
  const VideoInfo info = probe_video_info(rotated, test::system_ffmpeg().ffprobe);
  // The probe reports the size as shown: a quarter turn swaps 320x180 to 180x320.
  EXPECT_EQ(info.rotation, 90u);
  EXPECT_EQ(info.width, 180u);
  EXPECT_EQ(info.height, 320u);
  // Both files hold the same copied H.264 and PCM streams, so the rotation alone moves the
  // decision from a remux to a transcode.
  EXPECT_EQ(decide(info), PlaybackDecision::Transcode);
  EXPECT_EQ(decide(probe_video_info(plain, test::system_ffmpeg().ffprobe)), PlaybackDecision::Remux);

  const host::Answer resolved = test::call(a.app, "proxy_resolve_video_for_playback", {{"sourcePath", rotated}});
  ASSERT_TRUE(resolved.ok) << resolved.value.dump();
  // No proxy has been made yet: the answer says which route to take, and the transcode is started
  // below.
  EXPECT_EQ(resolved.value["kind"], "proxy");

  const std::string id = a.start(rotated, "p").get<std::string>();
  ASSERT_TRUE(a.events.wait_event("proxy:complete", id)) << to_compact(Json(a.events.names(id)));
  const std::string key = compute_playback_key(rotated, false);
  EXPECT_EQ(picture_size(a.cache->dir() + "/" + key + "/output_video.m3u8"), "180,320");

  // A remux asked for all the same (stems in the mix, the import preview) is upright too.
  const host::Answer r = test::call(a.app, "proxy_start_remux", {{"args", {{"sourcePath", rotated}, {"projectId", "p"}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_TRUE(a.events.wait_event("proxy:complete", r.value["jobId"])) << to_compact(Json(a.events.names(r.value["jobId"])));
  EXPECT_EQ(picture_size(a.cache->dir() + "/" + r.value["sourceKey"].get<std::string>() + "/output_video.m3u8"), "180,320");

  // A small H.264 file is copied for sharing, unless it is rotated.
  const host::Answer share = test::call(a.app, "proxy_start_share_generation",
                                        {{"args", {{"sourcePath", rotated}, {"projectId", "s"}, {"stemPaths", Json::array()}}}});
  ASSERT_TRUE(share.ok) << share.value.dump();
  ASSERT_TRUE(a.events.wait([](const auto& list) { return share_done(list, "s"); }));
  EXPECT_TRUE(a.idle());
  // Share renditions live in the same cache folder as the proxies, set apart by their prefix.
  const std::string folder = a.cache->dir() + "/share-" + share.value["shareMediaKey"].get<std::string>();
  EXPECT_EQ(picture_size(folder + "/output_video.m3u8"), "180,320");
}

TEST(FfmpegRemux, TruncatedSourceIsRefusedNotCached) {
  JobApp a;
  // Matroska writes the length in its header at the end of the run: cut short afterwards, the
  // file still announces 20 s and holds about 8.
  const std::string mkv = a.media("cut.mkv", cat({tiny_video(20, "160x120", "10"), tone(20), kX264,
                                                  {"-c:a", "ac3", "-shortest"}}));
  // Keeps two fifths of the bytes, which is where the 8 seconds out of 20 come from.
  std::filesystem::resize_file(mkv, std::filesystem::file_size(mkv) * 2 / 5);
  const VideoInfo info = probe_video_info(mkv, test::system_ffmpeg().ffprobe);
  // The test means something only if the header still announces 20 s, so it stops here if that
  // does not hold.
  ASSERT_NEAR(info.duration_sec, 20, 0.5);

  const host::Answer r = test::call(a.app, "proxy_start_remux", {{"args", {{"sourcePath", mkv}, {"projectId", "p"}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string id = r.value["jobId"];
  ASSERT_TRUE(a.events.wait([&](const auto& list) {
    return std::any_of(list.begin(), list.end(), [&](auto& e) { return ends_job(e) && e.payload["jobId"] == id; });
  }));
  EXPECT_TRUE(a.idle());
  const auto e = a.events.find("proxy:error", id);
  ASSERT_TRUE(e) << to_compact(Json(a.events.names(id)));
  EXPECT_EQ(e->payload["kind"], "ffmpeg");
  const std::string message = e->payload["message"];
  EXPECT_EQ(message.rfind("Sortie tronquée : ", 0), 0u) << message;
  // The length reached depends on where the cut fell, so only the announced 20.0 s and the wording
  // around it are fixed.
  EXPECT_NE(message.find("s sur 20.0s. La source est peut-être corrompue autour de "), std::string::npos) << message;
  EXPECT_TRUE(a.cache->list_entries().empty());
  EXPECT_FALSE(test::exists(a.cache->dir() + "/" + r.value["sourceKey"].get<std::string>()));
  // Asking again starts a new job. A truncated remux kept in the cache would have been served here
  // as a whole film.
  EXPECT_EQ(test::call(a.app, "proxy_start_remux", {{"args", {{"sourcePath", mkv}, {"projectId", "p"}}}}).value["cached"],
            false);
}

TEST(FfmpegJobs, ProgressNeverGoesBackOnUnreadableTimes) {
  // FFmpeg writes "N/A" as the output time of some blocks.
  const std::string blocks = "printf 'out_time_us=5000000\\nprogress=continue\\n"
                             "out_time_us=N/A\\nprogress=continue\\nout_time_us=10000000\\nprogress=end\\n'";
  // Every block FFmpeg wrote is reported, also when the job's end is seen before the reader has
  // read them (a loaded machine runs the reader late; here they come after the exit).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"read as FFmpeg runs", "if [ \"$last\" = \"output_%v.m3u8\" ]; then " + blocks + "; fi\n"},
      {"read after FFmpeg ended", "if [ \"$last\" = \"output_%v.m3u8\" ]; then (sleep 0.5; " + blocks + ") & fi\n"},
  };
  for (const auto& [name, before] : cases) {
    SCOPED_TRACE(name);
    // The fake's playlist claims the full 20 s, so the job itself succeeds and only the progress
    // is under test. In the second case a background shell still holds the output pipe after
    // FFmpeg has exited, and writes to it half a second later.
    JobApp a(fake_hls(20, 0, before));
    const std::string src = a.media("src.mp4", cat({tiny_video(20, "32x32", "2"), kX264}));
    const std::string id = a.start(src, "p").get<std::string>();
    auto percents = [&](const std::vector<host::Event>& list) {
      std::vector<double> out;
      for (const auto& e : list)
        if (e.name == "proxy:progress" && e.payload["jobId"] == id) out.push_back(e.payload["percent"]);
      return out;
    };
    ASSERT_TRUE(a.events.wait([&](const auto& list) { return percents(list).size() == 3; }))
        << to_compact(Json(percents(a.events.all())));
    // 5,000,000 microseconds out of 20 s is 25 percent. The unreadable block repeats 25 and does
    // not fall to 0, and 10,000,000 gives 50.
    EXPECT_EQ(percents(a.events.all()), (std::vector<double>{25, 25, 50}));
    // The fake exits with 1 in every run but the HLS one, yet the job completes: the HLS output
    // alone decides its success.
    ASSERT_TRUE(a.events.wait_event("proxy:complete", id));
    EXPECT_TRUE(a.idle());
  }
}

// ---------------------------------------------------------------------------------------------
// Share renditions

Json share_args(const std::string& source, const std::string& project, Json stems = Json::array()) {
  // The stem list is always sent, as an empty array when there are no stems.
  return {{"args", {{"sourcePath", source}, {"projectId", project}, {"stemPaths", std::move(stems)}}}};
}

TEST(FfmpegShare, RunningOrCancelledRenditionIsNeverCached) {
  // The fake writes a master that looks finished and then hangs. Judging by the playlist alone
  // would serve a rendition with no segments behind it.
  JobApp a("printf '#EXTM3U\\n#EXT-X-STREAM-INF:BANDWIDTH=1\\noutput_video.m3u8\\n' > master.m3u8\nexec sleep 20\n");
  const std::string video = a.media("v.mp4", cat({tiny_video(1), kX264}));
  const host::Answer r = test::call(a.app, "proxy_start_share_generation", share_args(video, "p1"));
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The path of the master is answered at once, before the file exists, so `wasCached` is what
  // tells a caller whether it can be used yet.
  const std::string key = r.value["shareMediaKey"];
  const std::string folder = a.cache->dir() + "/share-" + key;
  EXPECT_EQ(to_compact(r.value), R"({"shareMediaKey":")" + key + R"(","masterPath":")" + folder +
                                     R"(/master.m3u8","wasCached":false})");
  // Its master already names a variant, yet it is still running: not cached, the project joins.
  for (int i = 0; i < 100 && !master_playlist_complete(folder + "/master.m3u8"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(master_playlist_complete(folder + "/master.m3u8"));
  EXPECT_EQ(test::call(a.app, "proxy_start_share_generation", share_args(video, "p2")).value["wasCached"], false);
  // One job for two projects: the second was added to it and started no other.
  EXPECT_EQ(a.state->registry->lock()->size(), 1u);
  // A running share job makes transcodes wait.
  const std::string queued = a.start(video, "p1").get<std::string>();
  EXPECT_TRUE(a.events.find("proxy:queued", queued));

  ASSERT_TRUE(test::call(a.app, "proxy_cancel_generation", {{"jobId", "share-" + key}}).ok);
  // Each project that joined gets its own final event, and no progress came before it. A project
  // left out would wait for a job that no longer runs.
  for (const std::string project : {"p1", "p2"}) {
    const auto names = a.events.names(project, "projectId");
    ASSERT_EQ(names, std::vector<std::string>{"cloud-media://gen-progress"}) << project;
  }
  std::vector<std::string> finals;
  for (const auto& e : a.events.all())
    if (e.name == "cloud-media://gen-progress") finals.push_back(to_compact(e.payload));
  // The events come in the order in which the projects joined. A cancelled job sends `done` with
  // an error and no percentage.
  EXPECT_EQ(finals, (std::vector<std::string>{
                        R"({"projectId":"p1","shareMediaKey":")" + key + R"(","done":true,"error":"cancelled"})",
                        R"({"projectId":"p2","shareMediaKey":")" + key + R"(","done":true,"error":"cancelled"})"}));
  // A cancelled share rendition is deleted whole, unlike a cancelled transcode, which keeps its
  // segments for playing.
  EXPECT_FALSE(test::exists(folder));
  EXPECT_FALSE(test::exists(share_marker(a.cache->dir(), key)));
  // The share job's end started the waiting transcode (whose fake FFmpeg then sleeps).
  bool started = false;
  // Starting the waiting job happens after the cancel has answered, so the registry is polled for
  // up to 200 times 20 ms, about 4 s.
  for (int i = 0; i < 200 && !started; ++i) {
    started = a.state->registry->lock()->count(queued) == 1;
    if (!started) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(a.state->queue->lock()->empty());
}

TEST(FfmpegShare, CopyAndReencodeRenditionsWithMarker) {
  JobApp a;
  const std::string h264 = a.media("v.mp4", cat({tiny_video(2), tone(2), kX264, {"-c:a", "aac", "-shortest"}}));
  const std::string hevc = a.media("v.mkv", cat({tiny_video(1), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none"}}));
  const std::string stem = a.media("s.wav", tone(2));
  const Json stems = Json::array({{{"stemId", "voice"}, {"path", stem}}});

  const host::Answer r = test::call(a.app, "proxy_start_share_generation", share_args(h264, "p", stems));
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string key = r.value["shareMediaKey"];
  ASSERT_TRUE(a.events.wait([&](const auto& list) {
    return std::any_of(list.begin(), list.end(), [](auto& e) { return e.payload.value("done", false); });
  }));
  EXPECT_TRUE(a.idle());
  std::vector<std::string> finals;
  for (const auto& e : a.events.all())
    if (e.payload.contains("done")) finals.push_back(to_compact(e.payload));
  // Of all the progress events only the last has a `done` field, and it states 100 percent.
  EXPECT_EQ(finals, std::vector<std::string>{R"({"projectId":"p","shareMediaKey":")" + key +
                                             R"(","percent":100.0,"done":true})"});
  const std::string folder = a.cache->dir() + "/share-" + key;
  // The marker is written for a finished rendition. It, and not the folder's content, makes the
  // next request a cached one.
  EXPECT_TRUE(test::exists(share_marker(a.cache->dir(), key)));
  EXPECT_EQ(probe_streams(folder + "/master.m3u8"), (std::vector<std::string>{"audio:aac", "audio:aac", "video:h264"}));
  // The same source with the same stems gives the same share key, so a second request finds the
  // rendition.
  EXPECT_EQ(test::call(a.app, "proxy_start_share_generation", share_args(h264, "p", stems)).value["wasCached"], true);

  // A folder left without its marker (the app quit during the run) is made again.
  std::filesystem::remove(share_marker(a.cache->dir(), key));
  EXPECT_EQ(test::call(a.app, "proxy_start_share_generation", share_args(h264, "p", stems)).value["wasCached"], false);
  // The first run's final event is still in the list, so the end of the second run shows as a
  // count of 2.
  EXPECT_TRUE(a.events.wait([&](const auto& list) {
    return std::count_if(list.begin(), list.end(), [](auto& e) { return e.payload.value("done", false); }) == 2;
  }));

  // HEVC is re-encoded to H.264.
  const host::Answer h = test::call(a.app, "proxy_start_share_generation", share_args(hevc, "q"));
  ASSERT_TRUE(h.ok);
  EXPECT_TRUE(a.events.wait([&](const auto& list) {
    return std::any_of(list.begin(), list.end(),
                       [](auto& e) { return e.payload.value("projectId", "") == "q" && e.payload.value("done", false); });
  }));
  EXPECT_TRUE(a.idle());
  const std::string hfolder = a.cache->dir() + "/share-" + h.value["shareMediaKey"].get<std::string>();
  // This source has no sound, and no stems were asked for, so the rendition holds the picture
  // alone.
  EXPECT_EQ(probe_streams(hfolder + "/master.m3u8"), (std::vector<std::string>{"video:h264"}));
}

// ---------------------------------------------------------------------------------------------
// HDR

TEST(FfmpegHdr, HlgSourceGetsTheHlgToneMap) {
  JobApp a;
  const std::string hlg = a.media(
      "hlg.mkv", cat({tiny_video(1, "64x64"),
                      {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-x265-params",
                       "log-level=none:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc", "-color_trc",
                       "arib-std-b67", "-color_primaries", "bt2020", "-colorspace", "bt2020nc"}}));
  // The transfer is read back from the encoded file, so the test fails here if the encoder did not
  // keep the HLG tags.
  const ProbedVideo probe = probe_video(hlg, test::system_ffmpeg().ffprobe);
  EXPECT_TRUE(probe.info.hdr);
  EXPECT_EQ(probe.color_transfer, "arib-std-b67");
  // The options are built by hand to look at the arguments without running anything; the paths
  // need not exist.
  TranscodeOptions o;
  o.input = hlg;
  o.master_playlist = "/x/master.m3u8";
  o.transfer = transfer_of(probe.color_transfer);
  o.zscale = true;
  std::string line;
  for (const auto& arg : build_transcode_args(o)) line += arg + " ";
  EXPECT_NE(line.find("transferin=arib-std-b67"), std::string::npos) << line;
  // smpte2084 is the PQ curve of other HDR material. Applied to an HLG picture it would give wrong
  // brightness without any error from FFmpeg.
  EXPECT_EQ(line.find("smpte2084"), std::string::npos);

  // The whole chain runs through this FFmpeg.
  const std::string id = a.start(hlg, "p").get<std::string>();
  // Matching text does not prove that the filter chain is valid, so a real job runs it from start
  // to end.
  ASSERT_TRUE(a.events.wait_event("proxy:complete", id)) << to_compact(Json(a.events.names(id)));

  // SDR BT.2020: converted without a tone map, with zscale and with the colorspace filter.
  const std::string wide = a.media(
      "wide.mkv", cat({tiny_video(1, "64x64"),
                       {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-x265-params",
                        "log-level=none:colorprim=bt2020:transfer=bt2020-10:colormatrix=bt2020nc", "-color_trc",
                        "bt2020-10", "-color_primaries", "bt2020", "-colorspace", "bt2020nc"}}));
  EXPECT_EQ(probe_video(wide, test::system_ffmpeg().ffprobe).color_transfer, "bt2020-10");
  // Both chains are tried on any machine, since the flag is passed in and not detected. BT.2020 in
  // SDR has a wider range of colours but no extra brightness, so nothing needs a tone map.
  for (bool zscale : {true, false}) {
    const std::string filter = transcode_filter(HwEncoder::Cpu, Transfer::Bt2020_10, zscale, 720);
    EXPECT_EQ(filter.find("tonemap"), std::string::npos);
    // The null output decodes and filters every frame without writing a file, which is enough to
    // show that FFmpeg accepts the chain.
    EXPECT_NO_THROW(test::run_ffmpeg({"-i", wide, "-vf", filter, "-f", "null", "-"})) << filter;
  }
}

}  // namespace
}  // namespace vm::proxy
