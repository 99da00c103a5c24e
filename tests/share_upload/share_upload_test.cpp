// upload_share_video against the service and store fakes, without FFprobe: the four requests in
// their order and with their headers, the registration body, the poster that may fail, the
// answers that end the upload, the refusals that send nothing, and where the token may go.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "support.hpp"

namespace vm::test {
namespace {

using ShareUpload = ShareUploadApp;

TEST_F(ShareUpload, AsksThenPutsPosterThenVideoThenRegisters) {
  ASSERT_EQ(upload(args()), "");

  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The base's trailing slashes are gone from both addresses.
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/api/v1/shares/sh-1/video/upload-url");
  EXPECT_EQ(calls[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(calls[0].content_type, "");
  EXPECT_EQ(calls[1].method, "POST");
  EXPECT_EQ(calls[1].target, "/api/v1/shares/sh-1/video");
  EXPECT_EQ(calls[1].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(calls[1].content_type, "application/json");
  EXPECT_EQ(calls[1].body, R"({"hasPoster":true,"title":"Épisode 3"})");
  EXPECT_EQ(puts_at_upload_url, 0u);
  EXPECT_EQ(puts_at_register, 2u);

  const auto puts = store.seen();
  ASSERT_EQ(puts.size(), 2u);
  const struct {
    const char* key;
    const char* type;
    const std::string& bytes;
  } expected[] = {{kPosterKey, "image/jpeg", poster_bytes}, {kVideoKey, "video/mp4", video_bytes}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(puts[i].method, "PUT");
    EXPECT_EQ(puts[i].key, expected[i].key);
    EXPECT_TRUE(puts[i].signed_ok);
    EXPECT_EQ(puts[i].authorization, "");
    EXPECT_EQ(puts[i].content_type, expected[i].type);
    EXPECT_EQ(puts[i].content_length, expected[i].bytes.size());
    EXPECT_EQ(store.object(expected[i].key), expected[i].bytes);
  }
}

TEST_F(ShareUpload, TitleIsTrimmedAndAnEmptyOneLeftOut) {
  const struct {
    Json title;
    Json sent;  // null: no `title` key
  } cases[] = {
      {"  Bande annonce \t", "Bande annonce"},
      {"\u00a0Épisode\u3000", "Épisode"},
      {"   ", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.dump());
    Json a = args();
    a["title"] = c.title;
    ASSERT_EQ(upload(a), "");
    const Json body = registered_body();
    if (c.sent.is_null())
      EXPECT_EQ(body, (Json{{"hasPoster", true}}));
    else
      EXPECT_EQ(body, (Json{{"hasPoster", true}, {"title", c.sent}}));
  }
  // An absent title is the same as null.
  Json a = args();
  a.erase("title");
  ASSERT_EQ(upload(a), "");
  EXPECT_EQ(registered_body(), (Json{{"hasPoster", true}}));
}

// The poster never stops the upload: without one, or refused, or unreachable, the video still goes
// and is registered with `hasPoster` false; only a refused or failed PUT is logged.
TEST_F(ShareUpload, PosterFailuresOnlyClearHasPoster) {
  const std::string tag = share_upload::kLogTag;
  const struct {
    const char* name;
    Json poster;
    int store_status;           // 0: the store keeps it
    bool unreachable;           // the poster address names a closed port
    const char* logged_prefix;  // "" when nothing may be logged
    bool has_poster;
  } cases[] = {
      {"poster null", nullptr, 0, false, "", false},
      {"poster missing", dir.sub("nowhere.jpg"), 0, false, "", false},
      {"poster a folder", dir.path(), 0, false, "", false},
      {"poster refused", poster, 403, false, " poster PUT refuse | status=403\n", false},
      {"poster unreachable", poster, 0, true, " poster PUT echoue | Televersement impossible: ", false},
      {"poster kept", poster, 0, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.store_status) store.script(kPosterKey, {{c.store_status, "<Error>AccessDenied</Error>"}});
    if (c.unreachable)
      upload_url_answer = to_compact(Json{{"videoUploadUrl", store.presign(kVideoKey)},
                                          {"posterUploadUrl", "http://127.0.0.1:1/poster.jpg?X-Amz-Signature=s3cr3t"}});
    const size_t before = store.seen().size();
    Json a = args();
    a["posterPath"] = c.poster;
    StderrCapture err(dir.sub("stderr.txt"));
    ASSERT_EQ(upload(a), "");
    const std::string log = err.text();
    if (*c.logged_prefix) {
      EXPECT_TRUE(log.starts_with(tag + c.logged_prefix)) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_EQ(registered_body()["hasPoster"], c.has_poster);
    const auto puts = store.seen();
    ASSERT_GT(puts.size(), before);
    EXPECT_EQ(puts.back().key, kVideoKey);
    EXPECT_EQ(store.object(kVideoKey), video_bytes);
    upload_url_answer = to_compact(Json{{"videoUploadUrl", store.presign(kVideoKey)}, {"posterUploadUrl", store.presign(kPosterKey)}});
  }
}

// Answers and faults that end the upload, and what had been sent by then.
TEST_F(ShareUpload, FailuresEndTheUploadWithTheirText) {
  const std::string missing = dir.sub("absent.mp4");
  const struct {
    const char* name;
    int upload_url_status;
    std::string upload_url_answer;  // "" keeps the fixture's
    int video_status;               // 0: the store keeps it
    std::string video_path;         // "" keeps the fixture's
    int register_status;
    std::string error;        // the answer (a prefix when it ends with "…")
    size_t puts;              // store PUTs made
    bool registered;
  } cases[] = {
      {"upload-url 403", 403, "", 0, "", 201, "Televersement refuse par le serveur (code 403).", 0, false},
      {"upload-url 429", 429, "", 0, "", 201, "Televersement refuse par le serveur (code 429).", 0, false},
      {"upload-url 500", 500, "", 0, "", 201, "Televersement refuse par le serveur (code 500).", 0, false},
      {"no posterUploadUrl", 200, R"({"videoUploadUrl":"https://store.example/v"})", 0, "", 201,
       "Reponse du serveur illisible: missing field `posterUploadUrl`", 0, false},
      {"an HTML page", 200, "<html>maintenance</html>", 0, "", 201, "Reponse du serveur illisible: …", 0, false},
      {"a list", 200, "[]", 0, "", 201, "Reponse du serveur illisible: …", 0, false},
      {"video address refused", 200,
       to_compact(Json{{"videoUploadUrl", "ftp://store.example/v?sig=s3cr3t"}, {"posterUploadUrl", store.presign(kPosterKey)}}), 0,
       "", 201, "Televersement impossible: refused: ftp://store.example/v", 1, false},
      {"video 413", 200, "", 413, "", 201, "Televersement refuse par le serveur (code 413).", 2, false},
      {"video 403", 200, "", 403, "", 201, "Televersement refuse par le serveur (code 403).", 2, false},
      {"video missing", 200, "", 0, missing, 201,
       "Ouverture de " + missing + " impossible: No such file or directory (os error 2)", 1, false},
      {"video a folder", 200, "", 0, dir.path(), 201,
       "Ouverture de " + dir.path() + " impossible: Is a directory (os error 21)", 1, false},
      {"registration 404", 200, "", 0, "", 404, "Televersement refuse par le serveur (code 404).", 2, true},
      {"registration 500", 200, "", 0, "", 500, "Televersement refuse par le serveur (code 500).", 2, true},
  };
  const std::string default_answer = upload_url_answer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    upload_url_status = c.upload_url_status;
    upload_url_answer = c.upload_url_answer.empty() ? default_answer : c.upload_url_answer;
    register_status = c.register_status;
    if (c.video_status) store.script(kVideoKey, {{c.video_status, "EntityTooLarge"}});
    const size_t puts = store.seen().size();
    const size_t registered = registrations().size();
    Json a = args();
    if (!c.video_path.empty()) a["videoPath"] = c.video_path;
    const std::string error = upload(a);
    if (c.error.ends_with("…"))
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - std::string("…").size()))) << error;
    else
      EXPECT_EQ(error, c.error);
    EXPECT_EQ(store.seen().size() - puts, c.puts);
    EXPECT_EQ(registrations().size() - registered, c.registered ? 1u : 0u);
    EXPECT_EQ(error.find(kToken), std::string::npos);
  }
  // Without a poster too, an answer that lacks the poster's address is unreadable.
  upload_url_status = 200;
  upload_url_answer = R"({"videoUploadUrl":"https://store.example/v"})";
  Json no_poster = args();
  no_poster["posterPath"] = nullptr;
  EXPECT_EQ(upload(no_poster), "Reponse du serveur illisible: missing field `posterUploadUrl`");
}

TEST_F(ShareUpload, UnreachableServiceIsATransportFailure) {
  config.service.cloud_origin = "http://127.0.0.1:1";
  Json a = args();
  a["baseUrl"] = "http://127.0.0.1:1/";
  const std::string error = upload(a);
  EXPECT_TRUE(error.starts_with("Televersement impossible: ")) << error;
  EXPECT_TRUE(store.seen().empty());
}

// A service that stops answering ends the upload at the stall bound, not after 900 s.
TEST_F(ShareUpload, SilentServiceEndsAtTheStallBound) {
  config.stall_timeout = std::chrono::seconds(1);
  // The handler may still be waking up when the test ends: its state outlives the test's frame.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  service.route("POST", R"(/api/v1/shares/(.+)/video)", [gate](const httplib::Request&, httplib::Response& res) {
    std::unique_lock l(gate->m);
    gate->cv.wait_for(l, std::chrono::seconds(60), [&] { return gate->released; });
    res.status = 204;
  });
  const std::string error = upload(args());
  {
    std::lock_guard l(gate->m);
    gate->released = true;
  }
  gate->cv.notify_all();
  EXPECT_TRUE(error.starts_with("Televersement impossible: ")) << error;
  EXPECT_EQ(store.object(kVideoKey), video_bytes);
}

// What is refused before any request: the base must be the service's origin (the token goes
// nowhere else), the share id one real path segment.
TEST_F(ShareUpload, RefusalsSendNothing) {
  const struct {
    const char* key;
    std::string value;
  } cases[] = {
      {"baseUrl", "http://127.0.0.1:1"},
      {"baseUrl", "https://evil.example"},
      {"baseUrl", service.origin() + "/api"},
      {"baseUrl", service.origin() + "?x=/"},
      {"baseUrl", ""},
      {"shareId", ""},
      {"shareId", "."},
      {"shareId", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Json a = args();
    a[c.key] = c.value;
    EXPECT_EQ(upload(a), "refused: " + c.value);
  }
  EXPECT_TRUE(service.calls().empty());
  EXPECT_TRUE(store.seen().empty());
}

// An id is one path segment, whatever it holds.
TEST_F(ShareUpload, ShareIdStaysOneSegment) {
  const struct {
    const char* id;
    const char* segment;
  } cases[] = {{"../x", "..%2Fx"}, {"a b?c#d", "a%20b%3Fc%23d"}, {"é/..", "%C3%A9%2F.."}, {"...", "..."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const size_t before = service.calls().size();
    ASSERT_EQ(upload(args(c.id)), "");
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls[before].target, std::string("/api/v1/shares/") + c.segment + "/video/upload-url");
    EXPECT_EQ(calls[before + 1].target, std::string("/api/v1/shares/") + c.segment + "/video");
  }
}

// Neither the token nor a presigned signature reaches standard error or an answer, whatever
// the course of the upload.
TEST_F(ShareUpload, TokenStaysOutOfStandardErrorAndAnswers) {
  StderrCapture err(dir.sub("stderr.txt"));
  std::vector<std::string> answers;
  store.script(kPosterKey, {{403, kToken}});
  answers.push_back(upload(args()));
  upload_url_answer = to_compact(Json{{"videoUploadUrl", "http://127.0.0.1:1/v?X-Amz-Signature=sig-9"},
                                      {"posterUploadUrl", "http://127.0.0.1:1/p?X-Amz-Signature=sig-9"}});
  answers.push_back(upload(args()));
  upload_url_status = 401;
  answers.push_back(upload(args()));
  Json a = args();
  a["baseUrl"] = "https://elsewhere.example/";
  answers.push_back(upload(a));
  const std::string log = err.text();
  EXPECT_NE(log.find("poster PUT refuse | status=403"), std::string::npos) << log;
  EXPECT_NE(log.find("poster PUT echoue"), std::string::npos) << log;
  EXPECT_EQ(answers[0], "");  // a refused poster does not fail the upload
  for (const std::string& text : answers) {
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    EXPECT_EQ(text.find("sig-9"), std::string::npos) << text;
  }
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  EXPECT_EQ(log.find("sig-9"), std::string::npos) << log;
  // The refused base got no request: the calls all went to the fake, with the token.
  for (const auto& c : service.calls()) EXPECT_EQ(c.authorization, std::string("Bearer ") + kToken);
}

TEST(ShareUploadBody, KeysInOrderAndFactsTogether) {
  const share_upload::VideoFacts facts{1280, 720, 12.48};
  EXPECT_EQ(share_upload::registration_body(false, std::nullopt, std::nullopt), R"({"hasPoster":false})");
  EXPECT_EQ(share_upload::registration_body(true, " T ", facts),
            R"({"hasPoster":true,"title":"T","width":1280,"height":720,"durationSeconds":12.48})");
  EXPECT_EQ(share_upload::registration_body(false, " ", facts),
            R"({"hasPoster":false,"width":1280,"height":720,"durationSeconds":12.48})");
}

}  // namespace
}  // namespace vm::test
