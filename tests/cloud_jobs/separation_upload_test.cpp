// upload_audio_for_separation and cancel_separation against the service and store fakes: the
// two roads in their order, the answers that end a call before any audio leaves, the refusals,
// and what the diagnostic stream may not hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include "audio_jobs/audio_separation/cloud_policy.hpp"
#include "audio_jobs/audio_separation/separation_client.hpp"
#include "support.hpp"

namespace vm::test {
namespace {

// Drives the separation upload and cancel commands through the application and checks both the
// answers and the requests the fakes recorded. An upload asks the service for an upload address,
// PUTs the audio to the store at that signed address, then creates the job with the ticket; a 404
// or 405 to the first request sends payload and audio to the service in one multipart body
// instead. The fixture writes its audio inside the cache folder, since audio elsewhere is refused.
// Scripted answers are used up by the calls that follow, so each script must come before its call.
constexpr const char* kToken = "user-bearer-4242";

struct SeparationUpload : CloudApp {
  std::string audio;
  // The head adds 16 bytes to the 50,000 asked for, which gives the 50016 expected as "sizeBytes"
  // in the upload-url request.
  std::string wav = wav_bytes(50'000);
  SeparationUpload() {
    audio = separation_cache("job.wav");
    spit(audio, wav);
  }
  Json args(const std::string& payload = R"({"model":"htdemucs","stems":["voice","instrumental"]})") {
    // The extra slashes check that the base is trimmed before a path is joined to it: the recorded
    // targets still start with a single slash.
    return Json{{"audioPath", audio}, {"bearerToken", kToken}, {"payloadJson", payload}, {"baseUrl", service.origin() + "//"}};
  }
  Json cancel(const std::string& job) {
    return Json{{"jobId", job}, {"bearerToken", kToken}, {"baseUrl", service.origin()}};
  }
  // Serves both roads, because "totalBytes" counts the audio alone and not the multipart framing
  // around it. Events pile up over a test's calls, so the last one belongs to the latest upload. A
  // failed ASSERT here leaves this helper only, and the calling test goes on.
  void expect_progress_to_the_end() {
    const auto p = events.named(audio_separation::kUploadProgressEvent);
    ASSERT_FALSE(p.empty());
    for (const auto& e : p) EXPECT_EQ(e.payload["totalBytes"], wav.size());
    EXPECT_EQ(p.back().payload["bytesSent"], wav.size());
    EXPECT_EQ(p.back().payload["percent"], 100);
  }
};

TEST_F(SeparationUpload, DirectRoadAsksThenPutsThenCreates) {
  const auto a = call("upload_audio_for_separation", args());
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, parse_json_strict(R"({"jobId":"job-1","status":"queued","wsUrl":"ws://x/ws/jobs/job-1"})"));
  const auto seen = service.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v1/separations/upload-url");
  EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(seen[0].body, R"({"payload":{"model":"htdemucs","stems":["voice","instrumental"]},"sizeBytes":50016})");
  EXPECT_EQ(seen[1].target, "/api/v1/separations");
  EXPECT_EQ(seen[1].content_type, "application/json");
  // The creation request carries the ticket's id and token in place of the audio, which is how the
  // service ties the job to the object already in the store.
  EXPECT_EQ(seen[1].body, R"({"payload":{"model":"htdemucs","stems":["voice","instrumental"]},"uploadId":"up-1","uploadToken":"utok-up-1-secret"})");
  const auto put = store.seen();
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].method, "PUT");
  EXPECT_TRUE(put[0].signed_ok);
  // The signature in the address is what admits the PUT, so the user's bearer token must not be
  // sent to the store.
  EXPECT_EQ(put[0].authorization, "");
  EXPECT_EQ(put[0].content_type, "audio/wav");
  EXPECT_EQ(put[0].content_length, wav.size());
  EXPECT_EQ(store.object("up-1"), wav);
  expect_progress_to_the_end();
}

// Without an upload address the payload (as received) and the audio go in one multipart request.
TEST_F(SeparationUpload, NoUploadAddressFallsBackToMultipart) {
  for (int status : {404, 405}) {
    service.script("upload-url", {{status, "no such route"}});
    // The odd spacing is deliberate: comparing the part byte for byte below shows that the payload
    // is forwarded as received, not parsed and written out again.
    const std::string payload = R"({ "model" : "m" })";
    const auto a = call("upload_audio_for_separation", args(payload));
    ASSERT_TRUE(a.ok) << status << a.value.dump();
    const auto posts = service.seen("POST /api/v1/separations");
    const auto& last = posts.back();
    // The log keeps the requests of both passes, so the last POST is the one to inspect, and its
    // target must be the creation route and not the upload-url route.
    ASSERT_EQ(last.target, "/api/v1/separations");
    EXPECT_EQ(last.authorization, std::string("Bearer ") + kToken);
    EXPECT_TRUE(last.content_type.starts_with("multipart/form-data; boundary=")) << last.content_type;
    EXPECT_FALSE(last.content_length.empty());
    ASSERT_EQ(last.parts.size(), 2u);
    EXPECT_EQ(last.parts[0].name, "payload");
    EXPECT_EQ(last.parts[0].content, payload);
    EXPECT_EQ(last.parts[1].name, "audio");
    EXPECT_EQ(last.parts[1].filename, "audio.wav");
    EXPECT_EQ(last.parts[1].content_type, "audio/wav");
    EXPECT_EQ(last.parts[1].content, wav);
  }
  EXPECT_TRUE(store.seen().empty());
  expect_progress_to_the_end();
}

// Answers that end the call: nothing goes to the store, and the job is not created.
TEST_F(SeparationUpload, AnswersThatEndTheCall) {
  // Each row scripts one answer on one route. The "put" flag says whether the audio has already
  // reached the store by then: false when the upload-url request ends the call, true when only the
  // creation is refused. In the last row even a well-formed job under status 200 counts as an
  // error and comes back as text.
  const struct {
    const char* route;
    FakeJobService::Answer answer;
    std::string error;
    bool put;
  } cases[] = {
      {"upload-url", {409, R"({"code":"job_in_progress","activeJobId":"a7"})"}, R"({"kind":"JobInProgress","active_job_id":"a7"})", false},
      {"upload-url", {413, "too big"}, R"({"kind":"AudioTooLarge"})", false},
      {"upload-url", {403, "no plan"}, R"({"kind":"Http","status":403,"body":"no plan"})", false},
      {"separations", {409, R"({"code":"job_in_progress","activeJobId":"a8"})"}, R"({"kind":"JobInProgress","active_job_id":"a8"})", true},
      {"separations", {413, ""}, R"({"kind":"AudioTooLarge"})", true},
      {"separations", {200, R"({"jobId":"j","status":"s","wsUrl":"w"})"},
       R"({"kind":"Http","status":200,"body":"{\"jobId\":\"j\",\"status\":\"s\",\"wsUrl\":\"w\"}"})", true},
  };
  // Running total, since the store's log is not cleared between rows: it stays at 0 for the three
  // upload-url rows, then goes to 1, 2 and 3.
  size_t puts = 0;
  for (const auto& c : cases) {
    service.script(c.route, {c.answer});
    const auto a = call("upload_audio_for_separation", args());
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(to_compact(a.value), c.error);
    if (c.put) ++puts;
    EXPECT_EQ(store.seen().size(), puts) << c.error;
  }
  // A 200 that is no ticket, and a store that refuses the PUT: no job is created.
  service.script("upload-url", {{200, R"({"uploadId":"u"})"}});
  const auto no_ticket = call("upload_audio_for_separation", args());
  EXPECT_EQ(no_ticket.value["kind"], "Http");
  EXPECT_TRUE(no_ticket.value["body"].get<std::string>().starts_with("parse: ")) << no_ticket.value.dump();
  // Counts exact matches of the creation route, so that upload-url requests, whose target begins
  // the same way, are left out.
  auto creations = [this] {
    size_t n = 0;
    for (const auto& r : service.seen()) n += r.target == "/api/v1/separations";
    return n;
  };
  // The creation rows above have already added to this count, so the refused PUT is judged by the
  // difference and not by zero.
  const size_t creates = creations();
  // The ticket is complete but its signature is wrong, so the failure comes from the store itself,
  // and its 403 and error text must reach the caller.
  service.script("upload-url", {{200, R"({"uploadId":"bad","uploadUrl":")" + store.origin() +
                                         R"(/objects/bad?X-Amz-Signature=wrong","uploadToken":"t"})"}});
  const auto refused = call("upload_audio_for_separation", args());
  EXPECT_EQ(refused.value["kind"], "Http");
  EXPECT_EQ(refused.value["status"], 403);
  EXPECT_NE(refused.value["body"].get<std::string>().find("SignatureDoesNotMatch"), std::string::npos);
  EXPECT_EQ(creations(), creates);
}

// A redirect is an answer like any other: the token never follows it to another address.
TEST_F(SeparationUpload, RedirectsAreNotFollowed) {
  // The redirects point at the store because it records what it receives: its empty log at the end
  // proves that neither redirect was followed.
  const std::string elsewhere = store.origin() + "/objects/elsewhere";
  service.script("upload-url", {{307, "", elsewhere}});
  const auto a = call("upload_audio_for_separation", args());
  EXPECT_EQ(to_compact(a.value), R"({"kind":"Http","status":307,"body":""})");
  service.script("cancel", {{302, "", elsewhere}});
  EXPECT_EQ(call("cancel_separation", cancel("job-1")).value, "Annulation refusée (302)");
  EXPECT_TRUE(store.seen().empty());
}

TEST(CloudPolicy, AddressesAndTimeOuts) {
  audio_separation::CloudJobConfig c;
  c.cloud_origin = "https://cloud.example.test";
  EXPECT_EQ(audio_separation::checked_service_base("https://cloud.example.test///", c), "https://cloud.example.test");
  // These bases would pass a looser test: one merely starts with the configured origin, one
  // differs only in scheme, and one adds a path. An empty base is refused as well.
  for (const char* base : {"https://cloud.example.test.evil", "http://cloud.example.test", "https://cloud.example.test/api", ""})
    EXPECT_THROW(audio_separation::checked_service_base(base, c), audio_separation::Refused) << base;
  EXPECT_EQ(audio_separation::address_origin("https://Cloud.Example.test:8443/x?y#z"), "https://cloud.example.test:8443");
  // Text before an "@" is user information and the real host is what follows, so such an address
  // yields no origin at all and cannot be mistaken for the configured one.
  EXPECT_EQ(audio_separation::address_origin("https://cloud.example.test@evil.example/x"), "");
  EXPECT_EQ(audio_separation::address_origin("no-scheme/x"), "");
  EXPECT_FALSE(audio_separation::address_allowed("http://127.0.0.1:9/x", c));
  EXPECT_FALSE(audio_separation::address_allowed("https://cloud.example.test/a b", c));
  c.allow_loopback = true;
  EXPECT_TRUE(audio_separation::address_allowed("http://127.0.0.1:9/x", c));
  EXPECT_FALSE(audio_separation::address_allowed("http://10.0.0.1:9/x", c));
  // The values fit 900 seconds plus one for each full 65536 bytes: 2^30 / 65536 = 16384, and 16384
  // + 900 = 17284. With 65535 bytes the division gives 0, leaving 900.
  EXPECT_EQ(audio_separation::transfer_timeout(c, uint64_t{1} << 30), std::chrono::seconds(17284));
  EXPECT_EQ(audio_separation::transfer_timeout(c, 65535), std::chrono::seconds(900));
}

// A refusal sends nothing: audio outside its cache folder, a service other than the configured one.
TEST_F(SeparationUpload, RefusalsSendNothing) {
  const std::string outside = dir.sub("data/secret.wav");
  spit(outside, wav);
  ::symlink(outside.c_str(), separation_cache("link.wav").c_str());
  // This folder's name begins with the cache folder's name, so a check on the bare text prefix
  // would let it through. The file exists, so the refusal cannot be put down to a missing file.
  spit(dir.sub("cache/app.velmaris/separation-other/x.wav"), wav);
  // The audio rows try a plain outside path, a link leading out, a climb through ".." and the
  // folder itself. The message repeats the path as the caller gave it, not as resolved. An empty
  // message marks the payload row, where only the start of the text is checked.
  const struct {
    std::string key, value, message;
  } cases[] = {
      {"audioPath", outside, "refused: " + outside},
      {"audioPath", separation_cache("link.wav"), "refused: " + separation_cache("link.wav")},
      {"audioPath", separation_cache("../separation-other/x.wav"), "refused: " + separation_cache("../separation-other/x.wav")},
      {"audioPath", separation_cache(), "refused: " + separation_cache()},
      {"baseUrl", "http://127.0.0.1:1", "refused: http://127.0.0.1:1"},
      {"baseUrl", "https://cloud.example.test", "refused: https://cloud.example.test"},
      {"payloadJson", "{nope", ""},
  };
  for (const auto& c : cases) {
    Json a = args();
    a[c.key] = c.value;
    const auto r = call("upload_audio_for_separation", a);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["kind"], "Network");
    if (c.message.empty())
      EXPECT_TRUE(r.value["message"].get<std::string>().starts_with("payload: ")) << r.value.dump();
    else
      EXPECT_EQ(r.value["message"], c.message);
  }
  Json missing = args();
  // A path inside the cache with no file behind it fails as "Network" too, before the service is
  // asked for an upload address.
  missing["audioPath"] = separation_cache("gone.wav");
  EXPECT_EQ(call("upload_audio_for_separation", missing).value["kind"], "Network");
  EXPECT_TRUE(service.seen().empty());
  EXPECT_TRUE(store.seen().empty());
}

TEST_F(SeparationUpload, CancelAnswersWhatTheServiceSaid) {
  // One answer for each of the next four calls, in order. Both 204 and 404 give null, so
  // cancelling a job the service does not know counts as success, while 500 and 403 become a
  // message with the status.
  service.script("cancel", {{204, ""}, {404, "gone"}, {500, "boom"}, {403, "not yours"}});
  EXPECT_EQ(call("cancel_separation", cancel("job-1")).value, nullptr);
  EXPECT_EQ(call("cancel_separation", cancel("../../projects/X")).value, nullptr);
  EXPECT_EQ(call("cancel_separation", cancel("job 2")).value, "Annulation refusée (500)");
  EXPECT_EQ(call("cancel_separation", cancel("job-3")).value, "Annulation refusée (403)");
  const auto seen = service.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].target, "/api/v1/separations/job-1");
  EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kToken);
  // The slashes of the id are percent-encoded, so it stays one path segment and the DELETE cannot
  // land on another route.
  EXPECT_EQ(seen[1].target, "/api/v1/separations/..%2F..%2Fprojects%2FX");
  EXPECT_EQ(seen[2].target, "/api/v1/separations/job%202");
  // Encoding leaves dots as they are, and an empty or dot segment would change the path, so these
  // ids are refused without a request; the count of four below confirms it.
  for (const char* id : {"", ".", ".."}) {
    const auto a = call("cancel_separation", cancel(id));
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.value.get<std::string>().starts_with("Annulation impossible : ")) << a.value;
  }
  Json foreign = cancel("job-1");
  foreign["baseUrl"] = "https://elsewhere.example";
  EXPECT_EQ(call("cancel_separation", foreign).value, "Annulation impossible : refused: https://elsewhere.example");
  EXPECT_EQ(service.seen().size(), 4u);
  // A service that cannot be reached.
  config.cloud_origin = "http://127.0.0.1:1";
  Json closed = cancel("job-1");
  closed["baseUrl"] = "http://127.0.0.1:1";
  const auto down = call("cancel_separation", closed);
  ASSERT_FALSE(down.ok);
  EXPECT_TRUE(down.value.get<std::string>().starts_with("Annulation impossible : ")) << down.value;
}

// Neither the user's token nor the ticket's upload token reaches the diagnostic stream, whatever
// the road and the answers.
TEST_F(SeparationUpload, StandardErrorHoldsNoSecret) {
  // The token also stands under "echo", a name that says nothing of a secret, so hiding values by
  // field name alone would not keep it out of the log.
  service.script("separations", {{500, R"({"echo":"utok-up-1-secret","uploadToken":"utok-up-1-secret"})"}});
  store.put_object("stem", wav);
  config.cloud_origin = service.origin();
  ::testing::internal::CaptureStderr();
  call("upload_audio_for_separation", args(R"({"model":"m","callbackToken":"cb-secret-9"})"));
  // The first upload took the direct road; this 404 sends the second one down the multipart road,
  // so both write their log lines into the same capture.
  service.script("upload-url", {{404, ""}});
  call("upload_audio_for_separation", args());
  call("cancel_separation", cancel("job-1"));
  call("download_separation_stem", Json{{"projectId", "p"}, {"stemId", "s"}, {"stemKind", "voice"},
                                        {"downloadUrl", store.origin() + "/objects/stem"}, {"bearerToken", kToken}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Shows that the capture did receive the command's log lines; without it the absence checks
  // below would also pass on an empty text.
  EXPECT_NE(err.find("[separation] upload | PUT presigned R2 url (upload_id=up-1)"), std::string::npos) << err;
  EXPECT_EQ(err.find(kToken), std::string::npos) << err;
  EXPECT_EQ(err.find("utok-up-1-secret"), std::string::npos) << err;
  EXPECT_EQ(err.find("cb-secret-9"), std::string::npos) << err;
}

}  // namespace
}  // namespace vm::test
