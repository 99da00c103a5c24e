// upload_project_media against the service and store fakes: the three requests in their order,
// the bundle already held, the answers that end a call, what is refused before any request, the
// staging folder after every outcome, and what the diagnostic stream may not hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "upload_support.hpp"

namespace vm::test {
namespace {

using MediaUpload = MediaUploadApp;

// Follows one successful upload through both fakes. The service must see the address request and
// then the completion, the store one PUT between them, and the staging folder must end up empty.
TEST_F(MediaUpload, AsksThenPutsThenFinalizes) {
  Json a = args();
  a["baseUrl"] = service.origin() + "//";  // trailing slashes lead to the same paths
  const auto answer = upload(a);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());

  const auto calls = service.calls();
  // ASSERT rather than EXPECT, because the checks below index calls[0] and calls[1] and would read
  // past the end if a request were absent.
  ASSERT_EQ(calls.size(), 2u);
  const std::string media = std::string("/api/v1/projects/") + kProject + "/media";
  for (const auto& c : calls) {
    EXPECT_EQ(c.method, "POST");
    EXPECT_EQ(c.authorization, std::string("Bearer ") + kUploadToken);
    EXPECT_EQ(c.content_type, "application/json");
    // Compared as text, so the body must be compact JSON with this single key; an extra field or
    // added spaces fails the test. Both requests carry the same body.
    EXPECT_EQ(c.body, std::string(R"({"shareMediaKey":")") + kShareKey + "\"}");
  }
  EXPECT_EQ(calls[0].target, media + "/upload-url");
  EXPECT_EQ(calls[1].target, media);

  const auto put = store.seen();
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].method, "PUT");
  EXPECT_TRUE(put[0].signed_ok);
  // The bearer token belongs to the service alone. The PUT is authorised by the signature in its
  // address, so it must carry neither the token nor a content type.
  EXPECT_EQ(put[0].authorization, "");
  EXPECT_EQ(put[0].content_type, "");
  const auto body = store.object("bundle");
  ASSERT_TRUE(body);
  EXPECT_EQ(put[0].content_length, body->size());
  EXPECT_TRUE(staged().empty());
}

TEST_F(MediaUpload, ProgressEndsAtTheArchiveSizeAndNeverGoesBack) {
  // Adds 3,145,728 bytes to the fixture's 40,000-byte segment, which gives the transfer more to
  // report on.
  write_file(share + "/seg_001.ts", std::string(3 << 20, 's'));
  ASSERT_TRUE(upload(args()).ok);
  const uint64_t size = store.object("bundle")->size();
  const auto p = progress();
  ASSERT_FALSE(p.empty());
  uint64_t last_percent = 0, last_sent = 0;
  for (const auto& e : p) {
    EXPECT_EQ(e["totalBytes"], size);
    EXPECT_GE(e["percent"].get<uint64_t>(), last_percent);
    // Strictly greater, starting from 0: each event must report new bytes, and a first event with
    // nothing sent would fail. The percentage may repeat, since small steps can round down to the
    // same number.
    EXPECT_GT(e["bytesSent"].get<uint64_t>(), last_sent);
    // Integer division rounds down: 1,000,000 of 3,200,000 bytes is 31.25 and must be reported as
    // 31. So 100 appears only once every byte is counted.
    EXPECT_EQ(e["percent"], e["bytesSent"].get<uint64_t>() * 100 / size);
    last_percent = e["percent"];
    last_sent = e["bytesSent"];
  }
  // The parentheses around the Json value are needed: without them the preprocessor would split
  // the macro's arguments at the commas inside the braces.
  EXPECT_EQ(p.back(), (Json{{"bytesSent", size}, {"totalBytes", size}, {"percent", 100}}));
}

// A bundle the service already holds: one event {0, 0, 100}, no archive, no PUT, no completion.
TEST_F(MediaUpload, DedupedBundleIsNotSent) {
  // The second ticket also carries an address, on a port other than the store's; "deduped" must
  // win and the address stay unused.
  for (const std::string ticket : {R"({"deduped":true})", R"({"deduped":true,"uploadUrl":"http://127.0.0.1:1/x"})"}) {
    routes.ticket = ticket;
    // The fakes and the event log keep everything from the earlier round, so each round is
    // measured as a difference from these counts.
    const size_t before = service.calls().size();
    const size_t events_before = progress().size();
    const auto answer = upload(args());
    ASSERT_TRUE(answer.ok) << ticket << answer.value.dump();
    EXPECT_EQ(service.calls().size(), before + 1) << ticket;
    const auto p = progress();
    ASSERT_EQ(p.size(), events_before + 1) << ticket;
    EXPECT_EQ(p.back(), (Json{{"bytesSent", 0}, {"totalBytes", 0}, {"percent", 100}}));
  }
  EXPECT_TRUE(store.seen().empty());
  // Stricter than an empty staged(), which also answers empty for a folder that exists without
  // files: here the folder must never have been created.
  EXPECT_FALSE(fs::exists(staging()));
}

// The answers that end a call after it was sent, each leaving the staging folder empty.
TEST_F(MediaUpload, RefusalsAndUnreadableAnswersBecomeTheirErrors) {
  struct Case {
    const char* name;
    int ticket_status;
    std::string ticket;
    // A value of 0 leaves the store unscripted, so the PUT, if one is made, succeeds.
    int store_status;
    int finalize_status;
    Json expected;  // the whole error, or {"kind":"Network","message":<prefix>}
    // With a prefix, only the start of the message is compared, because the rest is the parser's
    // own wording.
    bool prefix = false;
  };
  const std::string presigned = to_compact(Json{{"uploadUrl", store.presign("bundle")}});
  // The same status reads differently by sender: 413 from the service, on the address or on
  // completion, becomes TooLarge, while 413 from the store stays an Http error with its status and
  // body.
  const std::vector<Case> cases = {
      {"service 413 on the address", 413, R"({"error":"quota"})", 0, 200, {{"kind", "TooLarge"}}},
      {"service 403 on the address", 403, R"({"error":"forbidden"})", 0, 200,
       {{"kind", "Http"}, {"status", 403}, {"body", R"({"error":"forbidden"})"}}},
      {"service 500 on the address", 500, "oops", 0, 200, {{"kind", "Http"}, {"status", 500}, {"body", "oops"}}},
      {"store 413", 200, presigned, 413, 200, {{"kind", "Http"}, {"status", 413}, {"body", "EntityTooLarge"}}},
      {"store 500", 200, presigned, 500, 200, {{"kind", "Http"}, {"status", 500}, {"body", "EntityTooLarge"}}},
      {"service 413 on completion", 200, presigned, 0, 413, {{"kind", "TooLarge"}}},
      {"service 404 on completion", 200, presigned, 0, 404, {{"kind", "Http"}, {"status", 404}, {"body", "{}"}}},
      {"not JSON", 200, "<html>", 0, 200, {{"kind", "Network"}, {"message", "upload-url parse: "}}, true},
      {"empty body", 200, "", 0, 200, {{"kind", "Network"}, {"message", "upload-url parse: "}}, true},
      {"a key twice", 200, R"({"deduped":false,"deduped":true})", 0, 200,
       {{"kind", "Network"}, {"message", "upload-url parse: "}}, true},
      {"address of the wrong type", 200, R"({"uploadUrl":3})", 0, 200,
       {{"kind", "Network"}, {"message", "upload-url parse: "}}, true},
      {"an array", 200, R"(["x"])", 0, 200, {{"kind", "Network"}, {"message", "upload-url parse: "}}, true},
      {"no address", 200, R"({"deduped":false})", 0, 200,
       {{"kind", "Network"}, {"message", "upload-url response missing uploadUrl"}}},
      {"null address", 200, R"({"uploadUrl":null,"other":1})", 0, 200,
       {{"kind", "Network"}, {"message", "upload-url response missing uploadUrl"}}},
      {"address of another scheme", 200, R"({"uploadUrl":"file:///etc/passwd"})", 0, 200,
       {{"kind", "Network"}, {"message", "refused: uploadUrl"}}},
      {"address with user information", 200, R"({"uploadUrl":"https://user:pw@store.example/o?X-Amz-Signature=s"})", 0,
       200, {{"kind", "Network"}, {"message", "refused: uploadUrl"}}},
  };
  for (const auto& c : cases) {
    // The fixture's handlers read these fields when a request arrives, so changing them here is
    // enough; no route has to be registered again.
    routes.ticket_status = c.ticket_status;
    routes.ticket = c.ticket;
    routes.finalize_status = c.finalize_status;
    if (c.store_status) store.script("bundle", {{c.store_status, "EntityTooLarge"}});
    const auto answer = upload(args());
    ASSERT_FALSE(answer.ok) << c.name;
    if (c.prefix) {
      EXPECT_EQ(answer.value["kind"], "Network") << c.name;
      EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with(c.expected["message"].get<std::string>()))
          << c.name << ": " << answer.value.dump();
    } else {
      EXPECT_EQ(answer.value, c.expected) << c.name;
    }
    EXPECT_TRUE(staged().empty()) << c.name;
  }
}

// What is checked before any request: each refusal is a Network error "refused: {value}" and
// neither the service nor the store hears of it.
TEST_F(MediaUpload, RefusesBeforeAnyRequest) {
  const std::string plain = dir.dir("cache/app.velmaris/proxy/plain");
  // The right place and name prefix, but no ".complete" marker beside it, so the share does not
  // count as finished.
  const std::string unmarked = proxy_cache() + "/share-" + kShareKey + "x";
  fs::create_directories(unmarked);
  // Finished and well placed, yet its name does not match the shareMediaKey that args() sends.
  const std::string other_key = make_share("other");
  // The slash in the key puts a correctly named and marked folder one level too deep, inside the
  // real share, so matching the last path component alone is not enough.
  const std::string nested = make_share(std::string(kShareKey) + "/share-" + kShareKey);
  // Correct name and marker, but outside the proxy cache. The symlink below leads to this same
  // folder.
  const std::string outside = dir.dir("elsewhere/share-" + std::string(kShareKey));
  write_file(dir.sub("elsewhere/share-" + std::string(kShareKey) + ".complete"), "");
  const std::string linked = dir.sub("linked");
  fs::create_directory_symlink(outside, linked);
  struct Case {
    const char* key;
    std::string value;
    std::string refused;  // what the refusal names
  };
  // Two rows name something other than the value sent: a wrong shareMediaKey is reported by the
  // share folder, and a bad token by its field name, which keeps the token out of the error.
  const std::vector<Case> cases = {
      {"baseUrl", "http://127.0.0.1:1", "http://127.0.0.1:1"},
      {"baseUrl", "https://cloud.example", "https://cloud.example"},
      {"baseUrl", service.origin() + "/api", service.origin() + "/api"},
      {"baseUrl", "", ""},
      {"projectId", "", ""},
      {"projectId", ".", "."},
      {"projectId", "..", ".."},
      {"shareDir", plain, plain},
      {"shareDir", unmarked, unmarked},
      {"shareDir", other_key, other_key},
      {"shareDir", nested, nested},
      {"shareDir", outside, outside},
      {"shareDir", linked, linked},
      {"shareDir", proxy_cache(), proxy_cache()},
      {"shareDir", dir.sub("missing"), dir.sub("missing")},
      {"shareMediaKey", "other", share},
      {"bearerToken", std::string(kUploadToken) + "\r\nX-Injected: 1", "bearerToken"},
  };
  for (const auto& c : cases) {
    Json a = args();
    // Only one field departs from arguments that would otherwise succeed, so the refusal can be
    // put down to that field.
    a[c.key] = c.value;
    const auto answer = upload(a);
    ASSERT_FALSE(answer.ok) << c.key << "=" << c.value;
    EXPECT_EQ(answer.value, (Json{{"kind", "Network"}, {"message", "refused: " + c.refused}})) << c.key << "=" << c.value;
  }
  EXPECT_TRUE(service.calls().empty());
  EXPECT_TRUE(store.seen().empty());
  EXPECT_FALSE(fs::exists(staging()));
}

// The project id goes into the service paths as one percent-encoded segment.
TEST_F(MediaUpload, ProjectIdStaysOneSegment) {
  // The last pair has a percent sign of its own, which must be encoded again: "p%2F" becomes
  // "p%252F" and is not taken as already encoded.
  for (const auto& [id, encoded] : std::vector<std::pair<std::string, std::string>>{
           {"../x", "..%2Fx"}, {"a b?c#d", "a%20b%3Fc%23d"}, {"p%2F", "p%252F"}}) {
    Json a = args();
    a["projectId"] = id;
    // The answer is ignored on purpose; only the path the service received matters here.
    upload(a);
    const auto calls = service.calls();
    ASSERT_FALSE(calls.empty());
    // Uses the target as sent, since the decoded path would hide the encoding. For "../x" the part
    // before "/media" is "/api/v1/projects/..%2Fx".
    EXPECT_EQ(calls.back().target.substr(0, calls.back().target.find("/media")), "/api/v1/projects/" + encoded) << id;
  }
}

// A store that stops reading fails the PUT at its time limit (here shortened): a Network error,
// no completion, no staging file left.
TEST_F(MediaUpload, StalledStoreFailsTheTransfer) {
  // Takes effect although the commands are already registered, because they were given a callback
  // that returns the fixture's current config.
  config.service.transfer_base = std::chrono::milliseconds(500);
  // 10,000 is well below the 40,000 bytes of the segment alone, so the store stalls in the middle
  // of the body.
  store.script("bundle", {FakePresignedStore::Step{.put_stall_after = 10'000}});
  const auto answer = upload(args());
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value["kind"], "Network") << answer.value.dump();
  EXPECT_TRUE(staged().empty());
  ASSERT_EQ(service.calls().size(), 1u);  // no completion after a failed transfer
}

// The transfer's limit grows with the archive: 900 s plus 1 s per 65,536 bytes.
TEST(MediaUploadLimits, TransferTimeGrowsWithTheArchive) {
  const auto config = cloud_media::default_media_upload_config();
  EXPECT_EQ(config.service.transfer_connect, std::chrono::seconds(30));
  EXPECT_EQ(config.request_timeout, std::chrono::seconds(900));
  // Only full blocks count: 65,535 bytes add nothing and 65,536 add one second. 1,700,000,000
  // bytes hold 25,939 full blocks and a remainder, which gives 26,839 seconds.
  for (const auto& [bytes, seconds] : std::vector<std::pair<uint64_t, int64_t>>{
           {0, 900}, {65'535, 900}, {65'536, 901}, {1'700'000'000, 900 + 25'939}}) {
    EXPECT_EQ(audio_separation::transfer_timeout(config.service, bytes), std::chrono::seconds(seconds)) << bytes;
  }
}

// Staging TARs a day old, left by a process that ended mid-upload, go with the next upload;
// newer ones and files of other names stay.
TEST_F(MediaUpload, NextUploadSweepsDayOldStagingTars) {
  fs::create_directories(staging());
  const std::string old_tar = staging() + "/0190f3c4-5b7e-7a12-9c3d-1e2f3a4b5c6d.tar";
  const std::string recent_tar = staging() + "/0190f3c4-5b7e-7a12-9c3d-1e2f3a4b5c6e.tar";
  const std::string other = staging() + "/notes.tar";
  // 25 and 23 hours lie on either side of the one-day limit. notes.tar is the oldest of the three,
  // so only its name can keep it.
  for (const auto& [path, hours] : std::vector<std::pair<std::string, int>>{{old_tar, 25}, {recent_tar, 23}, {other, 48}}) {
    write_file(path, "x");
    const time_t when = std::time(nullptr) - hours * 3600;
    struct utimbuf t {when, when};
    ASSERT_EQ(::utime(path.c_str(), &t), 0);
  }
  ASSERT_TRUE(upload(args()).ok);
  EXPECT_FALSE(fs::exists(old_tar));
  EXPECT_TRUE(fs::exists(recent_tar));
  EXPECT_TRUE(fs::exists(other));
  // The two survivors are the recent TAR and notes.tar; the upload's own archive must be gone as
  // well.
  EXPECT_EQ(staged().size(), 2u);
}

// Runs one success and three failures with standard error captured, each failure bringing the
// token close to the log by another way: echoed by the service, echoed by the store, and malformed
// in the arguments.
TEST_F(MediaUpload, TokenNeverReachesTheDiagnostics) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(upload(args()).ok);
  routes.finalize_status = 500;
  routes.finalize_body = std::string(R"({"echo":"Bearer )") + kUploadToken + "\"}";
  EXPECT_FALSE(upload(args()).ok);
  store.script("bundle", {{403, std::string("denied ") + kUploadToken}});
  EXPECT_FALSE(upload(args()).ok);
  Json a = args();
  a["bearerToken"] = std::string(kUploadToken) + "\n";
  EXPECT_FALSE(upload(a).ok);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // These two lines must be present, which proves that the capture held real output; otherwise the
  // search for the token would also pass on an empty stream.
  EXPECT_NE(err.find("[cloud_media:backend] upload_project_media | base_url="), std::string::npos) << err;
  EXPECT_NE(err.find("finalize response | status=500"), std::string::npos) << err;
  EXPECT_EQ(err.find(kUploadToken), std::string::npos) << err;
}

}  // namespace
}  // namespace vm::test
