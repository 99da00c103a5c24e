// An application with `upload_project_media`, its cache redirected into a scratch folder that
// holds a finished share rendition, the cloud service fake answering the media upload paths,
// the presigned store, short time-outs, and event capture.
#pragma once
#include <httplib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../video_export/support.hpp"
#include "cloud_media.hpp"
#include "cloud/cloud_media/upload_commands.hpp"
#include "presigned_store.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::test {

namespace fs = std::filesystem;

inline constexpr const char* kUploadToken = "media-bearer-7f3c9a";
inline constexpr const char* kShareKey = "4b1d0c9e5f7a";
inline constexpr const char* kProject = "0190f3c4-5b7e-7a12-9c3d-1e2f3a4b5c6d";

// The service's two media upload paths. The upload address answers `ticket` (by default a
// presigned address of `store` for the bundle) and the completion answers `finalize_status`.
struct MediaUploadRoutes {
  std::string ticket;
  int ticket_status = 200;
  int finalize_status = 200;
  std::string finalize_body = "{}";
};

struct MediaUploadApp : ::testing::Test {
  TempDir dir;
  ScopedEnv cache{"XDG_CACHE_HOME", dir.sub("cache")};
  FakeCloudMedia service{kUploadToken};
  FakePresignedStore store;
  cloud_media::MediaUploadConfig config;
  host::AppContext app{4, 8};
  EventLog events;
  MediaUploadRoutes routes;
  std::string share;

  MediaUploadApp() {
    config.service.cloud_origin = service.origin();
    config.service.allow_loopback = true;
    routes.ticket = to_compact(Json{{"uploadUrl", store.presign("bundle")}});
    service.route("POST", R"(/api/v1/projects/([^/]+)/media/upload-url)", [this](const httplib::Request&, httplib::Response& res) {
      res.status = routes.ticket_status;
      res.set_content(routes.ticket, "application/json");
    });
    service.route("POST", R"(/api/v1/projects/([^/]+)/media)", [this](const httplib::Request&, httplib::Response& res) {
      res.status = routes.finalize_status;
      res.set_content(routes.finalize_body, "application/json");
    });
    share = make_share(kShareKey);
    write_file(share + "/master.m3u8", "#EXTM3U\n");
    write_file(share + "/output_video.m3u8", "#EXTM3U\n#EXTINF:2,\nseg_000.ts\n");
    write_file(share + "/seg_000.ts", std::string(40'000, 'v'));
    cloud_media::register_cloud_media_upload_commands(app.commands(), [this] { return config; });
    events.attach(app.events());
  }

  std::string proxy_cache() const { return dir.sub("cache/app.velmaris/proxy"); }
  std::string staging() const { return dir.sub("cache/app.velmaris/cloud-media"); }
  // A finished share folder of the proxy cache: the folder and its completion marker.
  std::string make_share(const std::string& key) const {
    const std::string folder = proxy_cache() + "/share-" + key;
    fs::create_directories(folder);
    write_file(proxy_cache() + "/share-" + key + ".complete", "");
    return folder;
  }
  Json args(const std::string& share_dir) const {
    return Json{{"projectId", kProject},
                {"shareDir", share_dir},
                {"shareMediaKey", kShareKey},
                {"bearerToken", kUploadToken},
                {"baseUrl", service.origin()}};
  }
  Json args() const { return args(share); }
  host::Answer upload(const Json& a) { return test::call(app, "upload_project_media", a); }
  // Files left in the staging folder (none when it does not exist).
  std::vector<std::string> staged() const { return fs::exists(staging()) ? list_names(staging()) : std::vector<std::string>{}; }
  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& e : events.named("cloud-media://upload-progress")) out.push_back(e.payload);
    return out;
  }
};

// The verbose listing `tar -tvf` gives of an archive's bytes, one line per entry.
inline std::vector<std::string> tar_listing(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.sub("listed.tar");
  write_file(path, bytes);
  SpawnOptions o;
  o.argv = {"tar", "-tvf", path};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(60));
  std::vector<std::string> lines;
  std::string line;
  for (char c : r.out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

}  // namespace vm::test
