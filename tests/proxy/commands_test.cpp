// The proxy commands through the dispatcher, the set-up steps, and FFprobe failures with fake
// executables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "media/media_server/commands.hpp"
#include "media/media_server/server.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/commands.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/hwaccel.hpp"
#include "media/proxy/playback.hpp"
#include "media/proxy/probe.hpp"
#include "media/proxy/remux.hpp"
#include "media/proxy/subtitles.hpp"
#include "support.hpp"

namespace vm::proxy {
namespace {

// Registers the proxy commands and manages the states they look up. The FFmpeg state is managed
// but no paths are stored in it, so cache commands work while a command that needs FFmpeg answers
// kFfmpegNotInitialized.
struct App {
  host::AppContext app{1, 1};
  test::TempDir tmp;
  std::shared_ptr<CacheState> cache;
  App() {
    register_proxy_commands(app.commands());
    manage_proxy_state(app.states());
    app.states().manage(std::make_shared<FfmpegState>());
    cache = std::make_shared<CacheState>(tmp.dir("proxy"));
    app.states().manage(cache);
  }
  // Makes both halves of a cached proxy: the folder on disk and its entry in the index, so a test
  // can check that removal takes both. The size is the recorded figure only; the playlist written
  // here has its own, unrelated length.
  void add(const std::string& key, uint64_t last_used, uint64_t size) {
    test::write_file(cache->dir() + "/" + key + "/master.m3u8", "#EXTM3U\n");
    CacheEntry e;
    e.proxy_filename = key + "/master.m3u8";
    e.source_path = "/videos/" + key + ".mkv";
    e.last_used = last_used;
    e.size_bytes = size;
    e.project_ids = {"p-" + key};
    e.mp4_filename = key + "/proxy.mp4";
    cache->record(key, e);
  }
};

TEST(ProxyCommands, CacheAdministration) {
  App a;
  // An empty cache lists as an empty array, not null, and purging it succeeds.
  host::Answer r = test::call(a.app, "proxy_list_cache");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_compact(r.value), "[]");
  EXPECT_TRUE(test::call(a.app, "proxy_purge_all").ok);

  // k1 and k3 share the time 100, so the listing shows how ties fall: latest use first (k2 at
  // 300), then equal times in key order.
  a.add("k1", 100, 10);
  a.add("k2", 300, 20);
  a.add("k3", 100, 30);
  r = test::call(a.app, "proxy_list_cache");
  ASSERT_TRUE(r.ok);
  const std::string d = a.cache->dir();
  // Comparing the compact text fixes the field names and their order as well as the values. The
  // path is given in full, cache folder included, although the entry holds it relative to that
  // folder.
  EXPECT_EQ(to_compact(r.value),
            R"([{"sourceKey":"k2","sourcePath":"/videos/k2.mkv","proxyPath":")" + d +
                R"(/k2/master.m3u8","sizeBytes":20,"lastUsed":300,"projectIds":["p-k2"]},)"
                R"({"sourceKey":"k1","sourcePath":"/videos/k1.mkv","proxyPath":")" + d +
                R"(/k1/master.m3u8","sizeBytes":10,"lastUsed":100,"projectIds":["p-k1"]},)"
                R"({"sourceKey":"k3","sourcePath":"/videos/k3.mkv","proxyPath":")" + d +
                R"(/k3/master.m3u8","sizeBytes":30,"lastUsed":100,"projectIds":["p-k3"]}])");

  EXPECT_EQ(test::call(a.app, "proxy_get_cache_size_limit").value, kDefaultCacheLimit);
  // Setting the limit also evicts at once. The total goes from 60 to 50 without k1, still above
  // 25, then to 20 without k3, which fits, so k2 stays.
  r = test::call(a.app, "proxy_set_cache_size_limit", {{"bytes", 25}});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(test::call(a.app, "proxy_get_cache_size_limit").value, 25);
  // 60 bytes for 25: k1 then k3 (last used 100, map order) go.
  EXPECT_EQ(test::call(a.app, "proxy_list_cache").value.size(), 1u);
  // Eviction deletes the folders, not only the index entries.
  EXPECT_FALSE(test::exists(d + "/k1"));
  EXPECT_FALSE(test::exists(d + "/k3"));

  // A key the cache does not hold is no error, so a caller may invalidate without looking first.
  EXPECT_TRUE(test::call(a.app, "proxy_invalidate", {{"sourceKey", "unknown"}}).ok);
  EXPECT_TRUE(test::call(a.app, "proxy_invalidate", {{"sourceKey", "k2"}}).ok);
  EXPECT_FALSE(test::exists(d + "/k2"));
  // A second CacheState opened on the same folder reads 25, so the limit is kept on disk and
  // outlives the object that set it.
  EXPECT_EQ(CacheState(d).size_limit(), 25u);

  // A negative number is refused while the arguments are read. `rfind(text, 0) == 0` is a
  // starts-with test: only the part naming the argument and the command is fixed here, not the
  // parser's wording after it.
  r = test::call(a.app, "proxy_set_cache_size_limit", {{"bytes", -1}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `bytes` for command `proxy_set_cache_size_limit`: ", 0), 0u);
  r = test::call(a.app, "proxy_invalidate");
  EXPECT_EQ(r.value, "command proxy_invalidate missing required key sourceKey");
}

// Bad arguments must be refused before the command's body runs, each with a text that names the
// argument. Since FFmpeg is not set up, reaching the body shows as kFfmpegNotInitialized, which
// tells accepted shapes from refused ones.
TEST(ProxyCommands, ArgumentShapesAndMissingStates) {
  App a;
  // The source exists, so no case can fail for a missing file. Its content does not matter, as no
  // case gets as far as probing it.
  const std::string film = a.tmp.sub("film.mp4");
  test::write_file(film, "not a video");
  struct Case {
    Json args;
    std::string error;
  };
  const std::string cmd = "proxy_resolve_video_for_playback";
  // A braced list of pairs that each begin with a string turns into a JSON object, so `{{"stemId",
  // "s"}}` is a map here. Real arrays have to be written with Json::array, or the case would test
  // another shape than its text says.
  const std::vector<Case> cases = {
      {{{"sourcePath", film}, {"hint", 3}},
       "invalid args `hint` for command `" + cmd + "`: invalid type: integer `3`, expected struct ProxyHint"},
      {{{"sourcePath", film}, {"hint", {{"sourceKey", "k"}}}},
       "invalid args `hint` for command `" + cmd + "`: missing field `proxyFilename`"},
      {{{"sourcePath", film}, {"hint", Json::array({"k"})}},
       "invalid args `hint` for command `" + cmd + "`: invalid length 1, expected struct ProxyHint with 2 elements"},
      {{{"sourcePath", film}, {"stems", {{"stemId", "s"}}}},
       "invalid args `stems` for command `" + cmd + "`: invalid type: map, expected a sequence"},
      {{{"sourcePath", film}, {"stems", Json::array({Json::array({"s", 4})})}},
       "invalid args `stems` for command `" + cmd + "`: invalid type: integer `4`, expected a string"},
      {{{"sourcePath", film}, {"videoOnly", "yes"}},
       "invalid args `videoOnly` for command `" + cmd + "`: invalid type: string \"yes\", expected a boolean"},
      // Well-formed arguments (a hint as a pair, stems as pairs, nulls) reach the body, which
      // then needs FFmpeg.
      {{{"sourcePath", film}, {"hint", Json::array({"k", "k/master.m3u8"})},
        {"stems", Json::array({Json::array({"s", "/x.wav"}), {{"stemId", "t"}, {"path", "/y"}, {"extra", 1}}})},
        {"videoOnly", nullptr}},
       kFfmpegNotInitialized},
      {{{"sourcePath", film}, {"hint", nullptr}, {"stems", nullptr}}, kFfmpegNotInitialized},
  };
  for (const auto& c : cases) {
    const host::Answer r = test::call(a.app, cmd, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error) << c.args.dump();
  }

  // Commands are registered but no state is managed. The lookup then fails by name, before the
  // body, with the name of the missing field and of the command.
  host::AppContext bare(1, 1);
  register_proxy_commands(bare.commands());
  register_media_server_commands(bare.commands());
  EXPECT_EQ(test::call(bare, "get_media_server_url").value,
            "state not managed for field `server` on command `get_media_server_url`. You must call `.manage()` before "
            "using this command");
  EXPECT_EQ(test::call(bare, "proxy_list_cache").value,
            "state not managed for field `cache` on command `proxy_list_cache`. You must call `.manage()` before "
            "using this command");
}

// Runs the start-up steps in order: the cache is opened, which sweeps leftovers, then the media
// server starts and the URL command can answer.
TEST(ProxySetup, CacheSweepAndMediaServer) {
  test::TempDir tmp;
  const char* old = std::getenv("XDG_CACHE_HOME");
  // The value is copied into a string before setenv, because the pointer getenv returned may no
  // longer be valid once the variable changes. The variable belongs to the whole process, so it is
  // put back at the end for later tests.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", tmp.path().c_str(), 1);
  // Both folders below lack an index entry, and one is named like a share rendition. Each counts
  // as an orphan, which gives the 2 in the log line.
  const std::string proxy_dir = tmp.sub("app.velmaris/proxy");
  tmp.dir("app.velmaris/proxy/leftover-partial");
  tmp.dir("app.velmaris/proxy/share-abc");

  host::AppContext app(1, 1);
  register_proxy_commands(app.commands());
  register_media_server_commands(app.commands());
  {
    // The capture has to exist before the cache is opened, since the sweep logs during that call.
    test::LogCapture log;
    open_proxy_cache(app);
    EXPECT_TRUE(log.has("[proxy] swept 2 orphan partial(s)"));
  }
  ASSERT_TRUE(app.states().try_get<CacheState>());
  EXPECT_EQ(app.states().try_get<CacheState>()->dir(), proxy_dir);
  EXPECT_TRUE(test::list_names(proxy_dir).empty());

  media_server::start_media_server(app);
  // This command needs the MediaServer state, which start_media_server has put among the managed
  // states.
  const host::Answer url = test::call(app, "get_media_server_url");
  ASSERT_TRUE(url.ok);
  const auto server = app.states().try_get<media_server::MediaServer>();
  ASSERT_TRUE(server);
  // The URL is made of the loopback address, the port in use and the secret as the first path
  // part, so it can only be built from the running server's state.
  EXPECT_EQ(url.value, "http://127.0.0.1:" + std::to_string(server->port) + "/" + *server->secret);
  EXPECT_NE(server->port, 0);
  EXPECT_EQ(server->secret->size(), 32u);

  if (saved) ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

// A video's opening probes it twice (playback decision, then its job): the second answer comes
// from the first run while the file is unchanged.
TEST(ProxyProbe, AnswerReusedWhileTheFileIsUnchanged) {
  // The fake FFprobe appends a line to `runs` each time it is started. Counting lines therefore
  // counts child processes, which tells a kept answer from a new run even when both give the same
  // result.
  test::TempDir tmp;
  const std::string runs = tmp.sub("runs");
  const std::string ffprobe = tmp.sub("ffprobe");
  test::write_file(ffprobe, "#!/bin/sh\necho run >> '" + runs +
                                "'\nprintf '{\"format\":{\"format_name\":\"mp4\"},\"streams\":[{\"codec_type\":\"video\"}]}'\n");
  ::chmod(ffprobe.c_str(), 0755);
  const std::string video = tmp.sub("v.mp4");
  test::write_file(video, "one");
  auto count = [&] {
    const std::string text = test::read_file(runs);
    return std::count(text.begin(), text.end(), '\n');
  };
  // The two functions share the kept answer: the second call, though it goes through probe_video,
  // starts no child, and the count stays at 1.
  EXPECT_EQ(probe_video_info(video, ffprobe).container, "mp4");
  EXPECT_EQ(probe_video(video, ffprobe).info.container, "mp4");
  EXPECT_EQ(count(), 1);
  // The new text also has another length, 5 bytes against 3, so the file's size changes along with
  // its time.
  test::write_file(video, "other");  // rewritten: probed again
  probe_video_info(video, ffprobe);
  EXPECT_EQ(count(), 2);
  // The fake ignores its arguments and succeeds even for a missing file. Both calls start it, so
  // the count goes from 2 to 4.
  probe_video_info(tmp.sub("missing.mp4"), ffprobe);  // a file that cannot be read is never kept
  probe_video_info(tmp.sub("missing.mp4"), ffprobe);
  EXPECT_EQ(count(), 4);
}

// Each way a child can go wrong has its own text: it cannot start, exits with an error, dies from
// a signal, prints something other than JSON, reports no video, or outlasts its limit.
TEST(ProxyProbe, FailureTextsOfTheChild) {
  test::TempDir tmp;
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = tmp.sub(name);
    test::write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  };
  // The stand-ins that answer get a bound no loaded machine reaches; the one that never answers
  // gets a short one, so its text never depends on how fast a child starts.
  constexpr std::chrono::milliseconds kAnswers{60000}, kNeverAnswers{300};
  // An expected text that ends in a space is only the start of the real one, because what follows
  // comes from elsewhere. Other texts must match in full.
  struct Case {
    std::string ffprobe;
    std::string error;
    std::chrono::milliseconds timeout = kAnswers;
  };
  // The limit is printed in whole seconds, so 300 ms reads as 0 s. `exec` replaces the shell with
  // sleep, so stopping the child stops the sleep itself and leaves no grandchild behind.
  const std::vector<Case> cases = {
      {tmp.sub("missing-ffprobe"), "ffprobe spawn: No such file or directory (os error 2)"},
      {script("fails", "printf 'Invalid data found when processing input\\n' >&2\nexit 1\n"),
       "ffprobe failed: Invalid data found when processing input"},
      {script("killed", "kill -9 $$\n"), "ffprobe failed: "},
      {script("garbage", "printf 'not json'\n"), "ffprobe JSON parse: "},
      {script("novideo", "printf '{\"format\":{\"format_name\":\"mp3\"},\"streams\":[]}'\n"), "no video stream found"},
      {script("sleeps", "exec sleep 30\n"), "ffprobe failed: timed out after 0 s", kNeverAnswers},
  };
  for (const auto& c : cases) {
    try {
      // The path does not exist, so an answer for it is never kept and each case runs its own
      // script. Probing hands the path to the child without first checking the file.
      probe_video_info("/some/film.mp4", c.ffprobe, c.timeout);
      ADD_FAILURE() << c.ffprobe;
    } catch (const ProxyError& e) {
      const std::string what = e.what();
      // Applies the trailing-space rule: a prefix comparison for open-ended texts, equality for
      // the rest.
      if (c.error.back() == ' ') {
        EXPECT_EQ(what.rfind(c.error, 0), 0u) << what;
      } else {
        EXPECT_EQ(what, c.error);
      }
    }
  }
  // Bytes that are not UTF-8 in tags do not fail the probe.
  const std::string odd = script(
      "odd", "printf '{\"format\":{\"format_name\":\"mp4\",\"tags\":{\"title\":\"\\377\"}},\"streams\":[{\"codec_type\":\"video\"}]}'\n");
  // The shell's printf turns the octal escape 377 into the byte 0xFF, which occurs nowhere in
  // valid UTF-8. The container is still read, so a strange title does not stop a film from
  // opening.
  EXPECT_EQ(probe_video_info("/f", odd).container, "mp4");
}

// Subtitle extraction with fake FFmpeg executables: the private folder, the time limit and an
// output that is not UTF-8. The folder is gone after every call.
TEST(ProxySubtitles, PrivateFolderTimeLimitAndUnreadableOutput) {
  test::TempDir tmp;
  // An empty folder serves as the temporary directory, so whatever an extraction leaves behind
  // shows up in its listing.
  const std::string private_tmp = tmp.dir("tmp");
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", private_tmp.c_str(), 1);
  test::write_file(tmp.sub("film.mkv"), "video");
  // The loop at the top of the script leaves the last argument, FFmpeg's output path, in `$last`.
  // Each call rewrites the same file, so a state made earlier would run the newer script: use each
  // one before making the next.
  auto with_fake = [&](const std::string& body) {
    const std::string path = tmp.sub("ffmpeg");
    test::write_file(path, "#!/bin/sh\nfor last; do :; done\n" + body);
    ::chmod(path.c_str(), 0755);
    auto state = std::make_unique<FfmpegState>();
    FfmpegPaths paths;
    paths.ffmpeg = path;
    paths.ffprobe = path;
    state->store(paths);
    return state;
  };
  // The output lies in a folder of its own that only this user can enter.
  auto mode = with_fake("stat -c '%a %n' \"$(dirname \"$last\")\" > \"$last\"\n");
  // The fake writes the mode and name of the output's folder into the output itself, so the
  // returned text is the evidence: mode 700, under the temporary directory.
  const std::string text = proxy_extract_subtitle_track(*mode, tmp.sub("film.mkv"), 2, "ssa");
  EXPECT_EQ(text.rfind("700 " + private_tmp + "/velmaris_sub_", 0), 0u) << text;
  EXPECT_TRUE(test::list_names(private_tmp).empty());

  // The sleep is far longer than the one-second limit, so only the limit can end the call. The
  // folder must be removed on this path as well.
  auto slow = with_fake("exec sleep 30\n");
  try {
    proxy_extract_subtitle_track(*slow, tmp.sub("film.mkv"), 0, "subrip", std::chrono::seconds(1));
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()), "Extraction de la piste de sous-titres échouée : délai de 1 s dépassé");
  }
  EXPECT_TRUE(test::list_names(private_tmp).empty());

  // Octal 351 is an e with an acute accent in Latin-1. In UTF-8 the same byte opens a three-byte
  // sequence, and here nothing follows it, so the text is refused rather than returned damaged.
  auto latin1 = with_fake("printf 'caf\\351' > \"$last\"\n");
  try {
    proxy_extract_subtitle_track(*latin1, tmp.sub("film.mkv"), 0, "subrip");
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()), "Lecture du fichier extrait impossible : stream did not contain valid UTF-8");
  }
  // A successful exit is not taken as proof of an output: the missing file shows when it is read.
  auto silent = with_fake("exit 0\n");
  try {
    proxy_extract_subtitle_track(*silent, tmp.sub("film.mkv"), 0, "subrip");
    ADD_FAILURE();
  } catch (const ProxyError& e) {
    EXPECT_EQ(std::string(e.what()), "Lecture du fichier extrait impossible : No such file or directory (os error 2)");
  }
  EXPECT_TRUE(test::list_names(private_tmp).empty());

  if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// A whole film is read for one track: the page's call is answered from the blocking pool (the
// window's loop is never held), with a bound that grows with the file.
TEST(ProxySubtitles, AnsweredOffTheMainLoopWithABoundThatGrowsWithTheFile) {
  using std::chrono::seconds;
  // The values fit 30 s plus one second for each full 100 million bytes: 99,999,999 adds nothing,
  // 100,000,000 adds 1, and 4,500,000,000 adds 45 for a total of 75.
  EXPECT_EQ(subtitle_timeout(0), seconds(30));
  EXPECT_EQ(subtitle_timeout(99'999'999), seconds(30));
  EXPECT_EQ(subtitle_timeout(100'000'000), seconds(31));
  EXPECT_EQ(subtitle_timeout(4'500'000'000ull), seconds(75));

  test::TempDir tmp;
  test::write_file(tmp.sub("film.mkv"), "video");
  const std::string go = tmp.sub("go");
  const std::string fake = tmp.sub("ffmpeg");
  // FFmpeg goes on only once the test has seen the dispatch return.
  test::write_file(fake, "#!/bin/sh\nfor last; do :; done\nwhile [ ! -e '" + go +
                             "' ]; do sleep 0.02; done\nprintf '1\\n00:00:01,000 --> 00:00:02,000\\nBonjour\\n' > \"$last\"\n");
  ::chmod(fake.c_str(), 0755);
  host::AppContext app(1, 1);
  register_proxy_commands(app.commands());
  auto ffmpeg = std::make_shared<FfmpegState>();
  FfmpegPaths paths;
  paths.ffmpeg = fake;
  paths.ffprobe = fake;
  ffmpeg->store(paths);
  app.states().manage(ffmpeg);

  std::atomic<int> answers{0};
  // Starts as a failure, so the success checked below can only come from the callback.
  host::Answer answer{false, Json()};
  host::dispatch(app, "proxy_extract_subtitle_track",
                 {{"sourcePath", tmp.sub("film.mkv")}, {"subtitleIndex", 0}, {"codec", "subrip"}}, {}, "main",
                 [&](host::Answer a) {
                   answer = std::move(a);
                   ++answers;
                 });
  EXPECT_EQ(answers.load(), 0);  // the caller's thread is back while FFmpeg still runs
  // Creating this file releases the fake. It must come before the join, which would otherwise wait
  // for a script that never ends.
  test::write_file(go, "");
  // The join comes before `answer` is read: the object is plain, and a runtime thread writes it.
  app.runtime().join();
  EXPECT_EQ(answers.load(), 1);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, "1\n00:00:01,000 --> 00:00:02,000\nBonjour\n");
}

// Every command that runs FFprobe on a file is answered from the runtime: the caller's thread
// (the window's main loop) is back at once while FFprobe still runs, and the one answer that
// follows is the one a direct call of the body gives.
TEST(ProxyCommands, ProbingCommandsAnswerOffTheCallersThread) {
  test::TempDir tmp;
  const std::string film = tmp.sub("film.mp4");
  test::write_file(film, "video");
  const std::string go = tmp.sub("go");
  const std::string fake = tmp.sub("ffprobe");
  // FFprobe fails, but only once the test has seen the dispatch return (or after 10 s, so that a
  // command run on the caller's thread fails the test instead of hanging it).
  test::write_file(fake, "#!/bin/sh\nend=$(($(date +%s) + 10))\nwhile [ ! -e '" + go +
                             "' ] && [ \"$(date +%s)\" -lt \"$end\" ]; do sleep 0.02; done\n"
                             "echo 'Invalid data' >&2\nexit 1\n");
  ::chmod(fake.c_str(), 0755);
  FfmpegPaths paths;
  paths.ffmpeg = fake;
  paths.ffprobe = fake;

  host::AppContext app(1, 1);
  register_proxy_commands(app.commands());
  manage_proxy_state(app.states());
  auto ffmpeg = std::make_shared<FfmpegState>();
  ffmpeg->store(paths);
  app.states().manage(ffmpeg);
  auto cache = std::make_shared<CacheState>(tmp.dir("proxy"));
  app.states().manage(cache);
  auto state = app.states().try_get<ProxyState>();

  // Pairs a command with the direct call of its body, so the expected text is taken from the code
  // and not written out here.
  struct Case {
    std::string command;
    Json args;
    std::function<void()> direct;  // the body the command runs, called directly
  };
  const std::vector<Case> cases = {
      {"proxy_probe_video", {{"sourcePath", film}}, [&] { probe_video_info(film, fake); }},
      {"proxy_resolve_video_for_playback", {{"sourcePath", film}},
       [&] { proxy_resolve_video_for_playback(*cache, *ffmpeg, film, std::nullopt, {}, false); }},
      {"proxy_start_remux", {{"args", {{"sourcePath", film}, {"projectId", "p"}}}},
       [&] { proxy_start_remux(app, *state, *cache, *ffmpeg, StartRemuxArgs{film, "p", {}, false}); }},
  };
  for (const auto& c : cases) {
    const host::CommandEntry* entry = app.commands().find(c.command);
    ASSERT_NE(entry, nullptr) << c.command;
    // The mode is checked on the registered entry too, so a wrong registration is named directly
    // and not only through the timing below.
    EXPECT_EQ(entry->mode, host::Mode::Async) << c.command;

    // Takes away the go file of the case before, or the fake would not wait. In the first round
    // there is nothing to remove, and that is no error.
    std::filesystem::remove(go);
    // The callback shares ownership of the counter and the answer, so they outlive this round of
    // the loop if it is left early. The answer starts as a success, which makes the expected
    // failure proof that the callback ran.
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto answer = std::make_shared<host::Answer>(host::Answer{true, Json()});
    host::dispatch(app, c.command, c.args, {}, "main", [answers, answer](host::Answer a) {
      *answer = std::move(a);
      ++*answers;
    });
    EXPECT_EQ(answers->load(), 0) << c.command << ": the caller waited for FFprobe";
    // The go file stays in place for the direct call further down, so that call fails at once and
    // does not sit out the 10 seconds.
    test::write_file(go, "");
    app.runtime().join();
    ASSERT_EQ(answers->load(), 1) << c.command;
    std::string expected;
    try {
      c.direct();
      ADD_FAILURE() << c.command << ": the fake FFprobe should fail";
    } catch (const std::exception& e) {
      expected = e.what();
    }
    EXPECT_FALSE(answer->ok) << c.command;
    EXPECT_EQ(answer->value, expected) << c.command;
  }
}

// With no FFmpeg ever stored, the start-up gives up after its asks and settles on the processor.
// The choice is still logged, and a path that does not exist gives the same result without an
// exception.
TEST(ProxyHwaccel, WithoutFfmpegTheChoiceIsCpu) {
  FfmpegState never_ready;
  HwAccelState state;
  EXPECT_EQ(state.current(), HwEncoder::Cpu);
  test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  hwaccel_startup(never_ready, &state, {3, std::chrono::milliseconds(20)});
  // Three asks, two pauses.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_EQ(state.current(), HwEncoder::Cpu);
  EXPECT_TRUE(log.has("[hwaccel] detected encoder: Cpu"));
  EXPECT_EQ(detect_hwaccel("/nonexistent/ffmpeg"), HwEncoder::Cpu);
  EXPECT_STREQ(hw_encoder_name(HwEncoder::Nvenc), "Nvenc");
}

}  // namespace
}  // namespace vm::proxy
