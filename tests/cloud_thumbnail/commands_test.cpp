// upload_cloud_thumbnail and download_cloud_thumbnail against the cloud service's fake: the JPEG
// test, the identity of an unchanged picture, the side files that keep it, and the refusals.
#include <gtest/gtest.h>

#include "../cloud_waveform/support.hpp"
#include "cloud/cloud_thumbnail/jpeg_check.hpp"
#include "media/thumbnails/thumbnail.hpp"
#include "media/thumbnails/thumbnail_paths.hpp"

namespace vm::test {
namespace {

// Runs the two thumbnail commands against a local fake service and compares the requests it
// recorded, the returned value, the text on stderr and the files of project p1. The image has two
// side files, a lock and a gen file, and a download has to leave all three in step. A test sets
// the service's answer for a method and route before the call that needs it. Tests of refusals
// instead check that the service recorded no call at all.
const char* kRoute = R"(/api/v1/projects/([^/]+)/media/thumbnail)";
// The literal is split after the fourth byte because a hex escape takes every hex digit that
// follows: joined to the text, \xe0 would swallow the c of "cloud".
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "cloud picture";
// Same first four bytes and same total length as kJpeg (17 bytes), so only a comparison of the
// contents tells the two pictures apart.
const std::string kOther = std::string("\xff\xd8\xff\xe0", 4) + "local picture";

// The three paths come from the resolvers in thumbnail_paths.hpp, so the tests follow the naming
// scheme instead of repeating it; only the directory listings spell the names out.
struct CloudThumbnailCommands : SyncApp {
  std::string jpg() { return thumbnails::resolve_thumbnail_path("p1"); }
  std::string lock() { return thumbnails::resolve_thumbnail_lock_path("p1"); }
  std::string gen() { return thumbnails::resolve_thumbnail_gen_path("p1"); }
  Json upload_args(const std::string& base) {
    return {{"projectId", "p1"}, {"shareMediaKey", "key-1"}, {"bearerToken", kToken}, {"baseUrl", base}};
  }
  Json download_args(const std::string& url) { return {{"projectId", "p1"}, {"url", url}, {"bearerToken", kToken}}; }
  std::string url() { return service.origin() + "/api/v1/projects/p1/media/thumbnail"; }
  // The whole answer of a download: true and true after a write, true and false when the cached
  // picture was already the same, false and false when the service has no usable picture.
  Json result(bool ok, bool changed) { return {{"ok", ok}, {"changed", changed}}; }
};

TEST(CloudThumbnailJpeg, StartOfImageTable) {
  // A case with nullopt must be accepted. The size test comes first, so the three bytes ff d8 ff
  // are too small despite their good start; with four bytes or more only ff d8 counts, as ff d8 00
  // 00 passes. The explicit lengths keep the zero bytes, which would otherwise end the string.
  struct Case {
    std::string bytes;
    std::optional<std::string> fault;
  } cases[] = {
      {"", "thumbnail too small"},
      {std::string("\xff\xd8\xff", 3), "thumbnail too small"},
      {std::string("\xff\xd8\x00\x00", 4), std::nullopt},
      {std::string("\xff\xd9\x00\x00", 4), "not a JPEG (missing SOI magic)"},
      {"<html><body>Bad gateway</body></html>", "not a JPEG (missing SOI magic)"},
      {std::string("\x89PNG\r\n\x1a\n", 8), "not a JPEG (missing SOI magic)"},
  };
  // The size labels a failing case, since the bytes themselves may not be printable.
  for (const auto& c : cases) EXPECT_EQ(cloud_thumbnail::jpeg_fault(c.bytes), c.fault) << c.bytes.size();
}

TEST_F(CloudThumbnailCommands, UploadSendsTheCachedImage) {
  answer("PUT", kRoute, 200);
  write_file(jpg(), kJpeg);
  StderrCapture err(scratch.sub("stderr"));
  // Two extra slashes end the base address; the target expected below has a single one before
  // "api", so they must be dropped before the path is added.
  const host::Answer r = call("upload_cloud_thumbnail", upload_args(service.origin() + "//"));
  const std::string log = err.text();
  ASSERT_TRUE(r.ok) << error_text(r);
  // A successful upload answers null, not the ok and changed pair of a download.
  EXPECT_TRUE(r.value.is_null());
  const auto puts = calls("PUT");
  // Stops the test here when the count is wrong, because puts[0] would otherwise read past the
  // end.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/api/v1/projects/p1/media/thumbnail?shareMediaKey=key-1");
  EXPECT_EQ(puts[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_EQ(puts[0].content_type, "image/jpeg");
  EXPECT_EQ(puts[0].body, kJpeg);
  // Equality, not a search: one line and nothing more may reach stderr, so the token cannot appear
  // there either.
  EXPECT_EQ(log, "[cloud_thumbnail] vignette uploadée pour p1\n");
}

TEST_F(CloudThumbnailCommands, UploadFailures) {
  answer("PUT", kRoute, 413);
  struct Case {
    const char* name;
    // Kept as a function so that each case sets up its file after the loop has cleared the path.
    std::function<void()> prepare;
    std::string error;
  } cases[] = {
      {"nothing cached", [] {}, "thumbnail not cached"},
      {"a folder in its place", [this] { std::filesystem::create_directories(jpg()); }, "thumbnail not cached"},
      {"three bytes", [this] { write_file(jpg(), std::string("\xff\xd8\xff", 3)); }, "thumbnail too small"},
      {"not a JPEG", [this] { write_file(jpg(), "GIF89a...."); }, "not a JPEG (missing SOI magic)"},
      {"too large for the service", [this] { write_file(jpg(), kJpeg); }, "upload thumbnail: HTTP 413"},
  };
  for (const auto& c : cases) {
    // The second case leaves a folder at this path, and a leftover of any kind would change the
    // next result. On the first pass there is nothing to remove, which is not an error.
    std::filesystem::remove_all(jpg());
    c.prepare();
    EXPECT_EQ(error_text(call("upload_cloud_thumbnail", upload_args(service.origin()))), c.error) << c.name;
  }
  EXPECT_EQ(calls("PUT").size(), 1u);  // only the last one got as far as the service
  // The configured origin and the baseUrl argument move together: with a base that differs from
  // the origin the command would answer "refused" and never try to connect.
  config.cloud_origin = "http://127.0.0.1:1";
  const std::string none = error_text(call("upload_cloud_thumbnail", upload_args("http://127.0.0.1:1")));
  // Only the start is fixed, because the rest is the text of the connection error. rfind with
  // position 0 looks at the start of the string and nowhere else.
  EXPECT_EQ(none.rfind("upload thumbnail: ", 0), 0u) << none;
}

TEST_F(CloudThumbnailCommands, RefusalsSendNothing) {
  // A valid picture is in place, so an error cannot come from an empty cache.
  write_file(jpg(), kJpeg);
  struct Case {
    const char* key;
    std::string value;
    std::string error;
  } cases[] = {
      {"baseUrl", "https://cloud.example.test", "refused: https://cloud.example.test"},
      {"baseUrl", service.origin() + "/x", "refused: " + service.origin() + "/x"},
      {"shareMediaKey", "", "refused: "},
      {"shareMediaKey", "..", "refused: .."},
      {"projectId", "p/1", "invalid project_id: p/1"},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, so exactly one argument is bad at a time.
    Json args = upload_args(service.origin());
    args[c.key] = c.value;
    EXPECT_EQ(error_text(call("upload_cloud_thumbnail", args)), c.error) << c.key;
  }
  for (const std::string& url : std::vector<std::string>{"https://cloud.example.test/api/v1/projects/p1/media/thumbnail",
                                                        "http://x@" + service.origin().substr(7) + "/t",
                                                        "p1/media/thumbnail"})
    EXPECT_EQ(error_text(call("download_cloud_thumbnail", download_args(url))), "refused: " + url);
  EXPECT_TRUE(service.calls().empty());
}

TEST_F(CloudThumbnailCommands, TokenCannotAddHeaders) {
  write_file(jpg(), kJpeg);
  Json up = upload_args(service.origin());
  // Sent as it is, the line break would end the Authorization header and start a second one.
  up["bearerToken"] = "t\nX-Forged: 1";
  EXPECT_EQ(error_text(call("upload_cloud_thumbnail", up)), "upload thumbnail: invalid bearer token");
  Json down = download_args(url());
  // The length of 3 keeps the zero byte; without it the string would end after "t" and the token
  // would hold nothing to refuse.
  down["bearerToken"] = std::string("t\0u", 3);
  EXPECT_EQ(error_text(call("download_cloud_thumbnail", down)), "download thumbnail: invalid bearer token");
  EXPECT_TRUE(service.calls().empty());
}

TEST_F(CloudThumbnailCommands, KeyStaysOneQueryValue) {
  answer("PUT", kRoute, 200);
  write_file(jpg(), kJpeg);
  Json args = upload_args(service.origin());
  // A lone ".." is refused, but dots inside a longer key are allowed and the separators are
  // escaped: / becomes %2F, & becomes %26 and = becomes %3D. Unescaped, y=1 would arrive as a
  // parameter of its own.
  args["shareMediaKey"] = "../x&y=1";
  ASSERT_TRUE(call("upload_cloud_thumbnail", args).ok);
  EXPECT_EQ(calls("PUT").at(0).target, "/api/v1/projects/p1/media/thumbnail?shareMediaKey=..%2Fx%26y%3D1");
}

TEST_F(CloudThumbnailCommands, DownloadWithoutCacheWritesTheImageAndItsSideFiles) {
  answer("GET", kRoute, 200, kJpeg);
  const host::Answer r = call("download_cloud_thumbnail", download_args(url()));
  ASSERT_TRUE(r.ok) << error_text(r);
  EXPECT_EQ(r.value, result(true, true));
  EXPECT_EQ(read_file(jpg()), kJpeg);
  EXPECT_EQ(read_file(lock()), "cloud");
  EXPECT_EQ(read_file(gen()), "4");
  EXPECT_EQ(calls("GET").at(0).authorization, std::string("Bearer ") + kToken);
  // The full listing also shows that no temporary file stays behind.
  EXPECT_EQ(list_names(home.cache() + "/thumbnails"), (std::vector<std::string>{"p1.gen", "p1.jpg", "p1.lock"}));
}

// The thumbnail command hands the downloaded picture out as it is, even beside a newer video
// it could make one from (with no FFmpeg registered, making one would fail).
TEST_F(CloudThumbnailCommands, ThumbnailCommandKeepsTheCloudPicture) {
  register_thumbnail_commands(app.commands());
  answer("GET", kRoute, 200, kJpeg);
  ASSERT_EQ(call("download_cloud_thumbnail", download_args(url())).value, result(true, true));
  const std::string video = scratch.sub("film.mp4");
  write_file(video, "not really a video");
  // cachedOnly is false, so the command is free to make a new picture; success therefore means it
  // took the cached one.
  const host::Answer r =
      call_wait(app, "get_or_generate_thumbnail", {{"videoPath", video}, {"projectId", "p1"}, {"cachedOnly", false}});
  EXPECT_TRUE(r.ok) << error_text(r);
  EXPECT_EQ(read_file(jpg()), kJpeg);
}

TEST_F(CloudThumbnailCommands, IdenticalImageIsNotWrittenButLockedAsCloud) {
  answer("GET", kRoute, 200, kJpeg);
  write_file(jpg(), kJpeg);
  // Both side files start with other contents than a download writes, so the checks below can see
  // that they were replaced although the image was not.
  write_file(lock(), "custom");
  write_file(gen(), "3\n/old/video.mp4");
  // A rewrite with the same bytes would not show in the contents, only in the file time.
  const auto before = std::filesystem::last_write_time(jpg());
  const host::Answer r = call("download_cloud_thumbnail", download_args(url()));
  EXPECT_EQ(r.value, result(true, false));
  EXPECT_EQ(std::filesystem::last_write_time(jpg()), before);
  EXPECT_EQ(read_file(lock()), "cloud");
  EXPECT_EQ(read_file(gen()), "4");
  // A different cached image is replaced.
  write_file(jpg(), kOther);
  EXPECT_EQ(call("download_cloud_thumbnail", download_args(url())).value, result(true, true));
  EXPECT_EQ(read_file(jpg()), kJpeg);
}

TEST_F(CloudThumbnailCommands, RefusedImagesTouchNothing) {
  write_file(jpg(), kOther);
  write_file(lock(), "custom");
  struct Case {
    int status;
    std::string body;
    std::string log;
  } cases[] = {
      {404, "", ""},
      {200, "<html>error</html>", "[cloud_thumbnail] fichier en ligne invalide, ignoré: not a JPEG (missing SOI magic)\n"},
      {200, std::string("\xff\xd8\xff", 3), "[cloud_thumbnail] fichier en ligne invalide, ignoré: thumbnail too small\n"},
  };
  for (const auto& c : cases) {
    answer("GET", kRoute, c.status, c.body);
    StderrCapture err(scratch.sub("stderr"));
    const host::Answer r = call("download_cloud_thumbnail", download_args(url()));
    EXPECT_EQ(err.text(), c.log);
    // A missing picture and an unusable one give the same answer and no error; the log tells them
    // apart, as a 404 writes nothing.
    EXPECT_EQ(r.value, result(false, false)) << error_text(r);
    EXPECT_EQ(read_file(jpg()), kOther);
    EXPECT_EQ(read_file(lock()), "custom");
    EXPECT_FALSE(exists(gen()));
  }
}

TEST_F(CloudThumbnailCommands, DownloadFailures) {
  answer("GET", kRoute, 500, "busy");
  EXPECT_EQ(error_text(call("download_cloud_thumbnail", download_args(url()))), "download thumbnail: HTTP 500");
  answer("GET", kRoute, 401);
  EXPECT_EQ(error_text(call("download_cloud_thumbnail", download_args(url()))), "download thumbnail: HTTP 401");
  // The part that arrives starts like a JPEG, so the check of the first bytes could not catch the
  // loss; the broken transfer itself must be reported.
  answer_cut(kRoute, kJpeg + std::string(4096, 'x'));
  const std::string cut = error_text(call("download_cloud_thumbnail", download_args(url())));
  EXPECT_EQ(cut.rfind("download thumbnail body: ", 0), 0u) << cut;
  EXPECT_FALSE(exists(jpg()));
  EXPECT_FALSE(exists(lock()));
  config.cloud_origin = "http://127.0.0.1:1";
  const std::string none = error_text(call("download_cloud_thumbnail", download_args("http://127.0.0.1:1/t")));
  EXPECT_EQ(none.rfind("download thumbnail: ", 0), 0u) << none;
  EXPECT_FALSE(holds(none, kToken));
}

// A folder in the image's place cannot be replaced: the write fails and the side files keep
// what they held; with the same picture already there only the side files are written.
TEST_F(CloudThumbnailCommands, ImageWriteFailureLeavesTheSideFiles) {
  answer("GET", kRoute, 200, kJpeg);
  // The inner folder keeps the path from being cleared by removing an empty directory.
  std::filesystem::create_directories(jpg() + "/inside");
  write_file(lock(), "frame:1.5");
  write_file(gen(), "4\n/v.mp4");
  const std::string e = error_text(call("download_cloud_thumbnail", download_args(url())));
  EXPECT_EQ(e.rfind("write thumbnail cache: ", 0), 0u) << e;
  // Old side files beside a failed write show the order: the image goes first, and the lock and
  // gen files follow only once it is in place.
  EXPECT_EQ(read_file(lock()), "frame:1.5");
  EXPECT_EQ(read_file(gen()), "4\n/v.mp4");
}

TEST_F(CloudThumbnailCommands, WriteCutMidwayKeepsTheOldImage) {
  const std::string big = std::string("\xff\xd8\xff\xe0", 4) + std::string(300000, 'j');
  answer("GET", kRoute, 200, big);
  write_file(jpg(), kOther);
  write_file(lock(), "custom");
  // The body has 300004 bytes and the limit is 100000, so the write fails partway. The old image
  // can survive only if the new bytes do not go straight into its file.
  const host::Answer r =
      with_file_size_limit(100000, [&] { return call("download_cloud_thumbnail", download_args(url())); });
  EXPECT_EQ(error_text(r).rfind("write thumbnail cache: File too large", 0), 0u) << error_text(r);
  EXPECT_EQ(read_file(jpg()), kOther);
  EXPECT_EQ(read_file(lock()), "custom");
  // Neither a partial file nor a gen file may appear.
  EXPECT_EQ(list_names(home.cache() + "/thumbnails"), (std::vector<std::string>{"p1.jpg", "p1.lock"}));
}

}  // namespace
}  // namespace vm::test
