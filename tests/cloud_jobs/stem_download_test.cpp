// download_separation_stem against the presigned store: the stored file, its progress, the
// failures that must leave neither a `.part` nor a replaced stem, and where a token may go.
#include <gtest/gtest.h>

#include "audio_jobs/audio_separation/stem_download.hpp"
#include "support.hpp"

namespace vm::test {
namespace {

// Runs the stem download command against the store fake and checks the file it leaves, its
// progress events and the headers it sent. Each test puts an object under a key, may script how
// the store misbehaves for it, then calls the command with an address built from that key. The
// body ends up as "<stem>.wav" in the project's stem folder, and a ".part" file must not outlive
// the call. The tests change the shared configuration between calls, which works because the
// commands fetch it anew.
struct StemDownload : CloudApp {
  Json args(const std::string& key, const std::string& stem = "s1", const std::string& token = "") {
    return Json{{"projectId", "p1"}, {"stemId", stem}, {"stemKind", "instrumental"},
                {"downloadUrl", store.origin() + "/objects/" + key}, {"bearerToken", token}};
  }
  std::vector<std::string> names(const std::string& project = "p1") const {
    std::vector<std::string> out;
    // With an error code a missing folder gives an empty list instead of an exception. The names
    // are sorted because directory order is unspecified.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(stems(project), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(StemDownload, StoresTheBodyWithAndWithoutLength) {
  const std::string wav = wav_bytes(300'000);
  store.put_object("a", wav);
  store.put_object("b", wav);
  store.script("b", {{.no_length = true}});
  // The second download lands on this existing file, so the test also covers replacing an older
  // stem on success.
  spit(stems("p1") + "/s2.wav", "older stem");
  for (const auto& [key, stem, declared] : {std::tuple{"a", "s1", true}, std::tuple{"b", "s2", false}}) {
    const auto a = call("download_separation_stem", args(key, stem));
    ASSERT_TRUE(a.ok) << a.value.dump();
    const std::string path = a.value.get<std::string>();
    EXPECT_EQ(path, fs::canonical(stems("p1")).string() + "/" + stem + ".wav");
    EXPECT_EQ(slurp(path), wav) << key;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"s1.wav", "s2.wav"}));
  const auto progress = events.named(audio_separation::kDownloadProgressEvent);
  ASSERT_FALSE(progress.empty());
  bool with_total = false;
  for (const auto& e : progress) {
    EXPECT_EQ(e.payload["stemKind"], "instrumental");
    const uint64_t total = e.payload["totalBytes"];
    // A total of 0 stands for a body without a declared length, where no share can be worked out
    // and the percentage stays 0. Otherwise it is rounded down: 65536 of 300016 bytes would give
    // 21.
    if (total == 0) {
      EXPECT_EQ(e.payload["percent"], 0);
    } else {
      with_total = true;
      EXPECT_EQ(e.payload["percent"], e.payload["bytesReceived"].get<uint64_t>() * 100 / total);
    }
  }
  // Without this the loop could pass on zero totals alone and never check a real percentage.
  EXPECT_TRUE(with_total);
  for (const auto& s : store.seen()) EXPECT_EQ(s.authorization, "");
}

// Every failure leaves the stem folder as it was: no `.part` (an old one is removed first), the
// existing stem untouched.
TEST_F(StemDownload, FailuresLeaveNothingBehind) {
  const std::string wav = wav_bytes(400'000);
  store.put_object("denied", wav);
  store.script("denied", {{.status = 403, .text = "Access denied"}});
  store.put_object("html", wav);
  store.script("html", {{.status = 200, .text = "<!doctype html><html><body>Sign in</body></html>", .content_type = "text/html"}});
  store.put_object("stall", wav);
  // The stalled and the cut body both begin with a valid WAV head and break off after 100,000
  // bytes, so they fail while the file is being received and not on the format check.
  store.script("stall", {{.stall_after = 100'000}});
  store.put_object("cut", wav);
  store.script("cut", {{.cut_after = 100'000}});
  store.put_object("tiny", "RIFF");
  store.put_object("json", R"({"error":"expired"})");
  // The "html" and "json" rows arrive with success, so only the first bytes give them away; "tiny"
  // is too short for a full head. The stall text is fixed and names 2 minutes whatever bound is
  // set. The "cut" row ends in "*" because the rest is the transport's own wording.
  const struct {
    const char* key;
    std::string expected;  // exact, or a prefix when it ends with "*"
  } cases[] = {
      {"denied", "download status 403 Forbidden: Access denied"},
      {"html", "download: not a WAV file"},
      {"json", "download: not a WAV file"},
      {"tiny", "download: not a WAV file"},
      {"stall", "chunk: no data received for 2 minutes"},
      {"cut", "chunk: *"},
      {"missing", "download status 404 Not Found: NoSuchKey"},
  };
  spit(stems("p1") + "/s1.wav", "older stem");
  for (const auto& c : cases) {
    // Written again for every row, so the folder check after the call covers a leftover from an
    // earlier run as well as this call's own partial file.
    spit(stems("p1") + "/s1.wav.part", "left from before");
    // Only the stalled answer waits out the bound, which is short here.
    config.download_chunk = std::string(c.key) == "stall" ? std::chrono::milliseconds(300) : std::chrono::milliseconds(30'000);
    const auto a = call("download_separation_stem", args(c.key));
    ASSERT_FALSE(a.ok) << c.key;
    const std::string text = a.value.get<std::string>();
    if (c.expected.ends_with("*"))
      EXPECT_TRUE(text.starts_with(c.expected.substr(0, c.expected.size() - 1))) << text;
    else
      EXPECT_EQ(text, c.expected) << c.key;
    EXPECT_EQ(names(), std::vector<std::string>{"s1.wav"}) << c.key;
    EXPECT_EQ(slurp(stems("p1") + "/s1.wav"), "older stem");
  }
  // RF64 is a WAV file too.
  store.put_object("rf64", wav_bytes(1000, "RF64"));
  EXPECT_TRUE(call("download_separation_stem", args("rf64")).ok);
}

TEST_F(StemDownload, RefusesBadIdsAndAddressesBeforeAnyRequest) {
  // The ids become parts of a file path, so separators and parent steps are refused. The last row
  // has valid ids and fails on the address scheme alone.
  const struct {
    Json args;
    std::string expected;
  } cases[] = {
      {args("a", "../x"), "invalid stem_id: ../x"},
      {args("a", "a/b"), "invalid stem_id: a/b"},
      {{{"projectId", "../p"}, {"stemId", "s"}, {"stemKind", "voice"}, {"downloadUrl", store.origin()}, {"bearerToken", ""}},
       "invalid project_id: ../p"},
      {{{"projectId", "p1"}, {"stemId", "s"}, {"stemKind", "voice"}, {"downloadUrl", "ftp://127.0.0.1/x"}, {"bearerToken", ""}},
       "download request: refused: ftp://127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    const auto a = call("download_separation_stem", c.args);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.expected);
  }
  EXPECT_TRUE(store.seen().empty());
}

// The user's token reaches the service's own origin only, and only when one is given.
TEST_F(StemDownload, TheTokenGoesOnlyToTheServiceOrigin) {
  store.put_object("a", wav_bytes(1000));
  ASSERT_TRUE(call("download_separation_stem", args("a", "s1", "user-token")).ok);  // a foreign origin
  // Makes the store the service's own origin. The same address and token as before now send the
  // header, so the origin alone decides.
  config.cloud_origin = store.origin();
  ASSERT_TRUE(call("download_separation_stem", args("a", "s2", "user-token")).ok);
  ASSERT_TRUE(call("download_separation_stem", args("a", "s3", "")).ok);
  const auto seen = store.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[1].authorization, "Bearer user-token");
  EXPECT_EQ(seen[2].authorization, "");
}

TEST(WavHeader, RecognisesRiffAndRf64) {
  EXPECT_TRUE(audio_separation::wav_header(wav_bytes(0)));
  EXPECT_TRUE(audio_separation::wav_header(wav_bytes(0, "RF64")));
  // The literal is split because "A" is a hex digit and would otherwise be read into the escape
  // before it. The explicit length of 12 keeps the zero bytes.
  EXPECT_FALSE(audio_separation::wav_header(std::string("RIFF\x24\x00\x00\x00" "AVI ", 12)));
  // A plain literal ends at its first zero byte, so only five characters arrive, too few for a
  // head.
  EXPECT_FALSE(audio_separation::wav_header("RIFF\x24\x00"));
  EXPECT_FALSE(audio_separation::wav_header(""));
}

}  // namespace
}  // namespace vm::test
