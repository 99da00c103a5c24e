// An application with the shared video upload, the cloud service's share routes on the media
// fake (bearer checked, calls recorded) and a presigned store beside it, on two loopback ports.
#pragma once
#include <httplib.h>

#include <atomic>
#include <climits>
#include <string>

#include "../audio_separation/support.hpp"
#include "cloud_media.hpp"
#include "presigned_store.hpp"
#include "cloud/share_upload/commands.hpp"

namespace vm::test {

// Handed to the service fake and repeated in args(), so a call built with the defaults carries the
// bearer that the fake expects.
inline constexpr const char* kToken = "share-bearer-7f3a9c51";
inline constexpr const char* kVideoKey = "shares/sh-1/video.mp4";
inline constexpr const char* kPosterKey = "shares/sh-1/poster.jpg";

// Members are built in declaration order and destroyed in reverse: dir has to precede the paths
// made from it, and app goes away before the store and service its commands talk to. The route
// handlers capture this and read the answer fields when a request arrives, so a test may change
// them after construction.
struct ShareUploadApp : ::testing::Test {
  TempDir dir;
  FakeCloudMedia service{kToken};
  FakePresignedStore store;
  share_upload::ShareUploadConfig config;
  host::AppContext app{4, 8};

  // The service's answers, set before a call.
  int upload_url_status = 200;
  std::string upload_url_answer;
  std::string upload_url_type = "application/json";
  int register_status = 201;
  // What the store had received when each service request arrived.
  std::atomic<size_t> puts_at_upload_url{SIZE_MAX};
  // SIZE_MAX means the route was not reached, as opposed to 0, a request that came before the
  // store had seen anything. Atomic because the handlers run on server threads while the test
  // reads.
  std::atomic<size_t> puts_at_register{SIZE_MAX};

  std::string video = dir.sub("share.mp4");
  std::string poster = dir.sub("poster.jpg");
  std::string video_bytes = patterned(300'000);
  std::string poster_bytes = std::string("\xFF\xD8\xFF\xE0", 4) + patterned(2'000) + "\xFF\xD9";

  ShareUploadApp() {
    config.service.cloud_origin = service.origin();
    config.service.allow_loopback = true;
    upload_url_answer = to_compact(Json{{"videoUploadUrl", store.presign(kVideoKey)},
                                        {"posterUploadUrl", store.presign(kPosterKey)},
                                        {"expiresInSeconds", 900}});
    app.states().manage(std::make_shared<FfmpegState>());
    share_upload::register_share_upload_commands(app.commands(), [this] { return config; });
    service.route("POST", R"(/api/v1/shares/(.+)/video/upload-url)", [this](const httplib::Request&, httplib::Response& res) {
      puts_at_upload_url = store.seen().size();
      res.status = upload_url_status;
      res.set_content(upload_url_answer, upload_url_type);
    });
    service.route("POST", R"(/api/v1/shares/(.+)/video)", [this](const httplib::Request&, httplib::Response& res) {
      puts_at_register = store.seen().size();
      res.status = register_status;
      res.set_content(R"({"ok":true})", "application/json");
    });
    write_file(video, video_bytes);
    write_file(poster, poster_bytes);
  }

  // Keeps the low 8 bits of i * 131 / 8, so the first bytes are 0, 16, 32, 49. The content is the
  // same on every run and repeats after 2048 bytes.
  static std::string patterned(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) >> 3);
    return s;
  }
  // The non-ASCII title and the two slashes ending baseUrl go into every call built here, whatever
  // the test is about.
  Json args(const std::string& share = "sh-1") const {
    return Json{{"shareId", share}, {"videoPath", video},  {"posterPath", poster},
                {"title", "Épisode 3"}, {"bearerToken", kToken}, {"baseUrl", service.origin() + "//"}};
  }
  // The call's error text, "" on success (a success answers null).
  std::string upload(const Json& a) {
    const host::Answer r = call(app, "upload_share_video", a);
    if (r.ok) {
      // A non-null success marks the test as failed but still returns "", so callers need no check
      // of their own.
      EXPECT_TRUE(r.value.is_null()) << r.value.dump();
      return "";
    }
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  std::vector<FakeCloudMedia::Call> registrations() const {
    std::vector<FakeCloudMedia::Call> out;
    for (const auto& c : service.calls())
      if (!c.path.ends_with("/upload-url")) out.push_back(c);
    return out;
  }
  // Takes the latest registration; a null Json means there was none.
  Json registered_body() const {
    const auto r = registrations();
    return r.empty() ? Json() : parse_json_strict(r.back().body);
  }
};

}  // namespace vm::test
