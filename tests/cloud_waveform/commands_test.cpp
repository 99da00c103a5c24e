// upload_cloud_waveform and download_cloud_waveform against the cloud service's fake, with
// local cache files written by the test (no FFmpeg: a computation would fail for want of it).
#include <gtest/gtest.h>

#include "cloud/cloud_waveform/cloud_file.hpp"
#include "support.hpp"
#include "media/waveform/waveform_cache.hpp"
#include "media/waveform/waveform_paths.hpp"
#include "media/waveform/waveform_peaks.hpp"

namespace vm::test {
namespace {

// Runs the two waveform commands against a local fake service and compares recorded requests,
// returned values, stderr and the cache files. An upload reuses the local file when its source and
// layout fit, and sends a copy whose source path is replaced by the sentinel. A download takes the
// opposite way: the body must carry the expected sentinel and pass the layout check before it
// replaces the local file. The same route pattern serves the PUT and the GET answers, and each is
// set before the call that uses it.
const char* kUploadRoute = R"(/api/v1/projects/([^/]+)/media/waveform)";

// sourcePath equals the source written into the reusable test files; with another value the
// command would try to compute the peaks. kind is left out, which means "mix".
Json upload_args(const std::string& base) {
  return {{"projectId", "p1"},   {"sourcePath", "/media/film.mp4"}, {"sentinel", "cloud:key-1"},
          {"shareMediaKey", "key-1"}, {"bearerToken", kToken},     {"baseUrl", base}};
}

struct CloudWaveformCommands : SyncApp {
  // The mix file is p1.waveform and the voice file p1.voice.waveform, so the two kinds never
  // overwrite each other.
  std::string mix_file() { return waveform::resolve_waveform_path("p1", "mix"); }
  std::string voice_file() { return waveform::resolve_waveform_path("p1", "voice"); }
  // The default for expected is the sentinel that upload_args sends, so a file uploaded with those
  // arguments would pass the source check here.
  Json download_args(const std::string& url, const std::string& expected = "cloud:key-1") {
    return {{"projectId", "p1"}, {"url", url}, {"bearerToken", kToken}, {"expectedSourcePath", expected}};
  }
  std::string waveform_url() { return service.origin() + "/api/v1/projects/p1/media/waveform"; }
};

TEST_F(CloudWaveformCommands, ValidLocalCacheIsSentWithTheSentinel) {
  answer("PUT", kUploadRoute, 200);
  const std::string local = rywv("/media/film.mp4", {15000, 15000, 2500});
  write_file(mix_file(), local);
  StderrCapture err(scratch.sub("stderr"));
  const host::Answer r = call("upload_cloud_waveform", upload_args(service.origin()));
  const std::string log = err.text();
  ASSERT_TRUE(r.ok) << error_text(r);
  EXPECT_TRUE(r.value.is_null());
  const auto puts = calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/api/v1/projects/p1/media/waveform?shareMediaKey=key-1&kind=mix");
  EXPECT_EQ(puts[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(puts[0].content_type, "application/octet-stream");
  // The peaks and the tile table are sent unchanged; only the source and its length differ from
  // the local file.
  EXPECT_EQ(puts[0].body, cloud_waveform::rewrite_source_path(local, "cloud:key-1"));
  EXPECT_EQ(read_file(mix_file()), local);  // the local file keeps its own source path
  EXPECT_TRUE(holds(log, "[cloud_waveform] peaks uploadés pour p1\n")) << log;
  EXPECT_FALSE(holds(log, kToken));
}

TEST_F(CloudWaveformCommands, KindPicksTheCacheFileAndTheQuery) {
  // 204 counts as success just as 200 does.
  answer("PUT", kUploadRoute, 204);
  struct Case {
    std::optional<std::string> kind;
    bool voice_file;
    // Only the exact word "voice" picks the voice file. "Voice" reads the mix file but still goes
    // into the query as given, and "a&b=c" is escaped so that it stays one value.
    std::string query;
  } cases[] = {
      {std::nullopt, false, "kind=mix"},
      {"voice", true, "kind=voice"},
      {"mix", false, "kind=mix"},
      {"Voice", false, "kind=Voice"},
      {"a&b=c", false, "kind=a%26b%3Dc"},
  };
  for (const auto& c : cases) {
    // Both files are removed and only the expected one is written: a wrong choice finds no cache
    // and fails for want of FFmpeg.
    std::filesystem::remove(mix_file());
    std::filesystem::remove(voice_file());
    write_file(c.voice_file ? voice_file() : mix_file(), rywv("/media/film.mp4", {10}));
    Json args = upload_args(service.origin());
    // With nullopt the key is absent from the arguments, not null; the next test covers null.
    if (c.kind) args["kind"] = *c.kind;
    const host::Answer r = call("upload_cloud_waveform", args);
    ASSERT_TRUE(r.ok) << c.query << ": " << error_text(r);
    // The recorded calls add up over the loop, so the latest one belongs to this case.
    EXPECT_EQ(calls("PUT").back().target, "/api/v1/projects/p1/media/waveform?shareMediaKey=key-1&" + c.query);
  }
}

TEST_F(CloudWaveformCommands, TrailingSlashesAndNullOptionalsChangeNothing) {
  answer("PUT", kUploadRoute, 200);
  write_file(mix_file(), rywv("/media/film.mp4", {10}));
  Json args = upload_args(service.origin() + "///");
  // A null optional counts as absent: kind falls back to "mix" and the identity to sourcePath. The
  // unknown key below is ignored.
  args["kind"] = nullptr;
  args["secondarySourcePath"] = nullptr;
  args["cacheIdentity"] = nullptr;
  args["unknownKey"] = 3;
  const host::Answer r = call("upload_cloud_waveform", args);
  ASSERT_TRUE(r.ok) << error_text(r);
  EXPECT_EQ(calls("PUT").at(0).target, "/api/v1/projects/p1/media/waveform?shareMediaKey=key-1&kind=mix");
}

TEST_F(CloudWaveformCommands, CacheIdentityNamesTheReusableFile) {
  answer("PUT", kUploadRoute, 200);
  // The source in this file is not the sourcePath argument, so the cache can match only through
  // cacheIdentity.
  write_file(voice_file(), rywv("derived:/media/film.mp4|inst", {10}));
  Json args = upload_args(service.origin());
  args["kind"] = "voice";
  args["cacheIdentity"] = "derived:/media/film.mp4|inst";
  args["sentinel"] = "cloud-voice:key-1";
  const host::Answer r = call("upload_cloud_waveform", args);
  ASSERT_TRUE(r.ok) << error_text(r);
  // The identity serves for the local match alone; what is sent carries the sentinel.
  EXPECT_EQ(waveform::read_header_info(calls("PUT").at(0).body).info.source_path, "cloud-voice:key-1");
}

// Without a reusable file the peaks must be computed; with no FFmpeg registered that fails,
// which tells every refused cache apart from a reused one, and nothing is sent.
TEST_F(CloudWaveformCommands, InvalidLocalCachesAreNotReused) {
  // Losing one byte leaves the header and the tile table intact, so only the size check can refuse
  // this file.
  std::string cut = rywv("/media/film.mp4", {15000, 3});
  cut.pop_back();
  const std::vector<std::pair<const char*, std::optional<std::string>>> caches = {
      {"none", std::nullopt},
      {"other source", rywv("/media/other.mp4", {10})},
      {"other grid", rywv("/media/film.mp4", {60}, 30, 2)},
      {"cut", cut},
      {"padded", rywv("/media/film.mp4", {10}) + "junk"},
  };
  for (const auto& [name, bytes] : caches) {
    std::filesystem::remove(mix_file());
    if (bytes) write_file(mix_file(), *bytes);
    const host::Answer r = call("upload_cloud_waveform", upload_args(service.origin()));
    // The same error for each case means that no peaks were taken from the bad file, not even from
    // the one that merely has extra bytes at its end.
    EXPECT_EQ(error_text(r), kFfmpegNotInitialized) << name;
  }
  EXPECT_TRUE(service.calls().empty());
}

TEST_F(CloudWaveformCommands, RefusalsSendNothing) {
  // A reusable cache is present, so without the refusal the upload could go ahead.
  write_file(mix_file(), rywv("/media/film.mp4", {10}));
  // The message repeats the refused value as it was given. An empty kind is refused, unlike an
  // absent or null one, and a base address may have trailing slashes but no path.
  struct Case {
    const char* key;
    Json value;
    std::string error;
  } cases[] = {
      {"baseUrl", "https://cloud.example.test", "refused: https://cloud.example.test"},
      {"baseUrl", "http://user:pw@" + service.origin().substr(7), "refused: http://user:pw@" + service.origin().substr(7)},
      {"baseUrl", service.origin() + "/api", "refused: " + service.origin() + "/api"},
      {"baseUrl", "", "refused: "},
      {"shareMediaKey", "", "refused: "},
      {"shareMediaKey", ".", "refused: ."},
      {"shareMediaKey", "..", "refused: .."},
      {"kind", "", "refused: "},
      {"kind", "..", "refused: .."},
      {"projectId", ".", "invalid project_id: ."},
      {"projectId", "a/b", "invalid project_id: a/b"},
      {"projectId", "..", "invalid project_id: .."},
      {"projectId", "", "invalid project_id: "},
  };
  for (const auto& c : cases) {
    Json args = upload_args(service.origin());
    args[c.key] = c.value;
    const host::Answer r = call("upload_cloud_waveform", args);
    EXPECT_FALSE(r.ok) << c.key;
    EXPECT_EQ(error_text(r), c.error) << c.key << "=" << c.value.dump();
  }
  EXPECT_TRUE(service.calls().empty());
}

TEST_F(CloudWaveformCommands, IdsAndKeysStayOneSegmentOrValue) {
  // Wider than kUploadRoute: an id that split into several segments would still be answered, and
  // the comparison of the target below would show it.
  answer("PUT", R"(/api/v1/projects/(.+)/media/waveform)", 200);
  // The id is used as it is for the cache file but escaped in the address: the space becomes %20
  // and the percent sign %25, giving p%201%25.
  const std::string project = "p 1%";
  write_file(waveform::resolve_waveform_path(project, "mix"), rywv("/media/film.mp4", {10}));
  Json args = upload_args(service.origin());
  args["projectId"] = project;
  // Unescaped, the & would add a second kind and the # would cut off the rest of the query.
  args["shareMediaKey"] = "../x&kind=voice#f";
  const host::Answer r = call("upload_cloud_waveform", args);
  ASSERT_TRUE(r.ok) << error_text(r);
  EXPECT_EQ(calls("PUT").at(0).target,
            "/api/v1/projects/p%201%25/media/waveform?shareMediaKey=..%2Fx%26kind%3Dvoice%23f&kind=mix");
}

TEST_F(CloudWaveformCommands, UploadFailures) {
  write_file(mix_file(), rywv("/media/film.mp4", {10}));
  // The service's own error text stays out of the message; only the status is reported.
  answer("PUT", kUploadRoute, 500, "{\"error\":\"boom\"}");
  EXPECT_EQ(error_text(call("upload_cloud_waveform", upload_args(service.origin()))), "upload waveform: HTTP 500");
  answer("PUT", kUploadRoute, 413);
  EXPECT_EQ(error_text(call("upload_cloud_waveform", upload_args(service.origin()))), "upload waveform: HTTP 413");
  // A refused token is a refusal like any other.
  service.set_token("another");
  EXPECT_EQ(error_text(call("upload_cloud_waveform", upload_args(service.origin()))), "upload waveform: HTTP 401");
  // Nobody listening at the configured origin.
  config.cloud_origin = "http://127.0.0.1:1";
  const std::string e = error_text(call("upload_cloud_waveform", upload_args("http://127.0.0.1:1")));
  EXPECT_EQ(e.rfind("upload waveform: ", 0), 0u) << e;
  // The open end of this message comes from the connection error, so it is searched for the token.
  EXPECT_FALSE(holds(e, kToken));
}

TEST_F(CloudWaveformCommands, DownloadStoresAValidFile) {
  const std::string cloud = rywv("cloud:key-1", {15000, 15000, 2500});
  answer("GET", kUploadRoute, 200, cloud);
  write_file(mix_file(), rywv("/media/film.mp4", {1}));
  const host::Answer r = call("download_cloud_waveform", download_args(waveform_url()));
  ASSERT_TRUE(r.ok) << error_text(r);
  // The answer is a bare boolean: true once the file is stored, false when there was nothing
  // usable.
  EXPECT_EQ(r.value, Json(true));
  // The file is stored as received, so the local cache now names the sentinel as its source and
  // not a media path.
  EXPECT_EQ(read_file(mix_file()), cloud);
  const auto gets = calls("GET");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].authorization, std::string("Bearer ") + kToken);
  // The same file again is written again; the voice kind goes to the voice file.
  EXPECT_EQ(call("download_cloud_waveform", download_args(waveform_url())).value, Json(true));
  // The address is fetched exactly as given, while the kind argument alone picks the local file;
  // the command does not derive one from the other.
  Json voice = download_args(waveform_url() + "?kind=voice");
  voice["kind"] = "voice";
  EXPECT_EQ(call("download_cloud_waveform", voice).value, Json(true));
  EXPECT_EQ(read_file(voice_file()), cloud);
  EXPECT_EQ(calls("GET").back().target, "/api/v1/projects/p1/media/waveform?kind=voice");
  // The exact list shows that the writes left no temporary file.
  EXPECT_EQ(list_names(home.cache() + "/waveforms"), (std::vector<std::string>{"p1.voice.waveform", "p1.waveform"}));
}

TEST_F(CloudWaveformCommands, RefusedDownloadsAreLoggedAndLeaveTheFile) {
  const std::string before = rywv("/media/film.mp4", {1});
  std::string cut = rywv("cloud:key-1", {15000, 15000, 2500});
  // The header still reads correctly, so this case gets past the source and grid checks and fails
  // on the layout.
  cut.resize(cut.size() - 100);
  struct Case {
    std::string body;
    std::string reason;
  } cases[] = {
      {"", "unexpected EOF at offset 0"},
      {rywv("cloud-voice:key-1", {10}), "waveform source mismatch: expected cloud:key-1, got cloud-voice:key-1"},
      {rywv("cloud:key-1", {10}, 30, 100), "waveform grid mismatch: tile_duration=30 peaks_per_sec=100"},
      {cut, "waveform layout mismatch"},
  };
  for (const auto& c : cases) {
    // Each case starts from the same good file, so a wrong overwrite shows in the case that caused
    // it.
    write_file(mix_file(), before);
    answer("GET", kUploadRoute, 200, c.body);
    StderrCapture err(scratch.sub("stderr"));
    const host::Answer r = call("download_cloud_waveform", download_args(waveform_url()));
    const std::string log = err.text();
    ASSERT_TRUE(r.ok) << c.reason << ": " << error_text(r);
    // A bad body is not an error for the caller: the command succeeds with false and the reason
    // goes only to the log.
    EXPECT_EQ(r.value, Json(false)) << c.reason;
    EXPECT_TRUE(holds(log, "[cloud_waveform] fichier en ligne invalide, ignoré: " + c.reason + "\n")) << log;
    EXPECT_FALSE(holds(log, kToken));
    EXPECT_EQ(read_file(mix_file()), before) << c.reason;
  }
}

TEST_F(CloudWaveformCommands, DownloadStatuses) {
  const std::string before = rywv("/media/film.mp4", {1});
  write_file(mix_file(), before);
  answer("GET", kUploadRoute, 404);
  StderrCapture err(scratch.sub("stderr"));
  const host::Answer missing = call("download_cloud_waveform", download_args(waveform_url()));
  // A 404 is the normal state of a project without a waveform in the cloud, so it gives false with
  // no log line, while the other statuses below are errors.
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(missing.value, Json(false));
  answer("GET", kUploadRoute, 500, "oops");
  EXPECT_EQ(error_text(call("download_cloud_waveform", download_args(waveform_url()))), "download waveform: HTTP 500");
  answer("GET", kUploadRoute, 403);
  EXPECT_EQ(error_text(call("download_cloud_waveform", download_args(waveform_url()))), "download waveform: HTTP 403");
  // A broken transfer is an error, unlike the shortened file in the test above, which arrived in
  // full and only gave false.
  answer_cut(kUploadRoute, rywv("cloud:key-1", {15000, 15000}));
  const std::string cut = error_text(call("download_cloud_waveform", download_args(waveform_url())));
  EXPECT_EQ(cut.rfind("download waveform body: ", 0), 0u) << cut;
  // Checked once after the four answers: none of them may have touched the local file.
  EXPECT_EQ(read_file(mix_file()), before);
  config.cloud_origin = "http://127.0.0.1:1";
  const std::string none = error_text(call("download_cloud_waveform", download_args("http://127.0.0.1:1/w")));
  EXPECT_EQ(none.rfind("download waveform: ", 0), 0u) << none;
}

TEST_F(CloudWaveformCommands, DownloadAddressMustLieOnTheService) {
  const std::string o = service.origin();
  const std::string hostport = o.substr(7);
  // The origin is compared part by part and not as a prefix: origin + ".evil.test/w" begins with
  // the right text yet names another host. "localhost" with the right port is refused too, as
  // names are not resolved for the comparison. A space, another scheme, a relative path and an
  // empty address also fail.
  for (const std::string& url : std::vector<std::string>{"https://cloud.example.test/api/v1/projects/p1/media/waveform",
                                 "http://user@" + hostport + "/api/v1/projects/p1/media/waveform",
                                 "http://localhost:" + hostport.substr(hostport.find(':') + 1) + "/w",
                                 o + ".evil.test/w", "ftp://" + hostport + "/w", "/api/v1/projects/p1/media/waveform",
                                 o + "/w x", ""}) {
    const host::Answer r = call("download_cloud_waveform", download_args(url));
    EXPECT_EQ(error_text(r), "refused: " + url);
  }
  EXPECT_TRUE(service.calls().empty());
  // The project id is checked before anything is fetched.
  Json bad = download_args(waveform_url());
  bad["projectId"] = "../p";
  EXPECT_EQ(error_text(call("download_cloud_waveform", bad)), "invalid project_id: ../p");
  EXPECT_TRUE(service.calls().empty());
}

TEST_F(CloudWaveformCommands, WriteCutMidwayKeepsTheOldFile) {
  const std::string before = rywv("/media/film.mp4", {1});
  write_file(mix_file(), before);
  // Three full tiles hold 45000 peaks, which take more room than the 100000 bytes allowed below,
  // so the write stops midway.
  answer("GET", kUploadRoute, 200, rywv("cloud:key-1", {15000, 15000, 15000}));
  const host::Answer r =
      with_file_size_limit(100000, [&] { return call("download_cloud_waveform", download_args(waveform_url())); });
  EXPECT_EQ(error_text(r).rfind("write waveform cache: File too large", 0), 0u) << error_text(r);
  EXPECT_EQ(read_file(mix_file()), before);
  // The partial file must be gone as well, leaving just the old one.
  EXPECT_EQ(list_names(home.cache() + "/waveforms"), std::vector<std::string>{"p1.waveform"});
}

TEST_F(CloudWaveformCommands, TokenCannotAddHeaders) {
  write_file(mix_file(), rywv("/media/film.mp4", {10}));
  // Starts with the token the service accepts, so the line break is the only reason to refuse it.
  const std::string token = std::string(kToken) + "\r\nX-Forged: 1";
  Json up = upload_args(service.origin());
  up["bearerToken"] = token;
  EXPECT_EQ(error_text(call("upload_cloud_waveform", up)), "upload waveform: invalid bearer token");
  Json down = download_args(waveform_url());
  down["bearerToken"] = token;
  EXPECT_EQ(error_text(call("download_cloud_waveform", down)), "download waveform: invalid bearer token");
  // The token is checked before a connection is used, for both commands.
  EXPECT_TRUE(service.calls().empty());
}

TEST_F(CloudWaveformCommands, MissingArgumentsAreRefusedByTheReader) {
  Json args = upload_args(service.origin());
  // The arguments are read as a whole before any work starts, so no cache file or service answer
  // is needed here.
  args.erase("sentinel");
  EXPECT_EQ(error_text(call("upload_cloud_waveform", args)),
            "invalid args `args` for command `upload_cloud_waveform`: missing field `sentinel`");
  EXPECT_EQ(error_text(call_wait(app, "download_cloud_waveform", Json::object())),
            "command download_cloud_waveform missing required key args");
}

}  // namespace
}  // namespace vm::test
