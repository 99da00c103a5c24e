#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>

#include "../fakes/download_server.hpp"
#include "engines/ffmpeg/install.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "test_support.hpp"

namespace vm {
namespace {

using fakes::FakeDownloadServer;
using fakes::FakeFile;
using fakes::make_zip;
using fakes::ZipEntry;
using test::TempDir;

std::string sha256_hex(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string expect_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const FfmpegError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return "";
}

// The pinned build as the server publishes it: both tools at the top, a few other files.
std::vector<ZipEntry> build_entries(const std::string& version = "8.1.1") {
  return {
      {"ffmpeg", test::fake_tool_script("ffmpeg version " + version + "-static https://velmaris.app"), 0100644},
      {"ffprobe", test::fake_tool_script("ffprobe version " + version + "-static"), 0100644},
      {"licenses/", "", 040755},
      {"licenses/LICENSE.txt", "GPL", 0100444},
      {"./doc/readme.txt", "hello", std::nullopt},
  };
}

struct Install : ::testing::Test {
  TempDir tmp;
  FakeDownloadServer server;
  host::EventBus bus;
  FfmpegSetupConfig config = test::isolated_config(tmp.sub("data"));
  std::string install = tmp.sub("data") + "/runtime/bin/ffmpeg";
  std::string temp_zip = tmp.sub("data") + "/runtime/bin/ffmpeg-download.tmp.zip";
  std::string url;

  void SetUp() override {
    config.download_origin = server.origin();
    url = server.origin() + "/ffmpeg/ffmpeg-8.1.1-linux-x64.zip";
  }
  // Serves `zip` at the archive path and expects its digest.
  void publish(const std::string& zip, FakeFile file = {}) {
    file.body = zip;
    server.serve(kFfmpegArchivePath, file);
    config.archive_sha256 = sha256_hex(zip);
  }
  std::vector<Json> downloading(const test::EventRecorder& events) const {
    std::vector<Json> out;
    for (const auto& e : events.events())
      if (e.payload["phase"] == "downloading") out.push_back(e.payload);
    return out;
  }
};

TEST_F(Install, SuccessLeavesRunnableToolsVersionFileAndNoTemporaries) {
  const std::string zip = make_zip(build_entries());
  publish(zip);
  test::write_file(install + "/stale-from-an-old-install", "x");
  test::EventRecorder events(bus);

  const FfmpegPaths paths = download_ffmpeg(bus, config);
  EXPECT_EQ(paths.ffmpeg, install + "/ffmpeg");
  EXPECT_EQ(paths.ffprobe, install + "/ffprobe");
  EXPECT_EQ(paths.version, "8.1.1");
  EXPECT_EQ(paths.source, FfmpegSource::Downloaded);
  EXPECT_TRUE(paths.has_zscale);

  EXPECT_EQ(test::mode_of(install + "/ffmpeg"), 0755u);
  EXPECT_EQ(test::mode_of(install + "/ffprobe"), 0755u);
  EXPECT_EQ(test::read_file(install + "/.version"), "8.1.1");
  EXPECT_EQ(test::read_file(install + "/licenses/LICENSE.txt"), "GPL");
  EXPECT_EQ(test::mode_of(install + "/licenses/LICENSE.txt"), 0444u);
  EXPECT_EQ(test::read_file(install + "/doc/readme.txt"), "hello");
  EXPECT_FALSE(test::exists(install + "/stale-from-an-old-install"));
  EXPECT_FALSE(test::exists(temp_zip));
  EXPECT_FALSE(test::exists(tmp.sub("data") + "/runtime/bin/ffmpeg-install.tmp"));

  const auto dl = downloading(events);
  ASSERT_GE(dl.size(), 2u);
  EXPECT_EQ(to_compact(dl.front()), R"({"phase":"downloading","bytes":0,"total":)" + std::to_string(zip.size()) + "}");
  EXPECT_EQ(dl.back()["bytes"], zip.size());
  const auto phases = events.phases();
  ASSERT_GE(phases.size(), 4u);
  EXPECT_EQ(phases[phases.size() - 2], "verifying");
  EXPECT_EQ(phases.back(), "extracting");

  // The next launch finds this install as the app-data pair.
  EXPECT_EQ(check_appdata_for_ffmpeg(config)->source, FfmpegSource::AppData);
}

TEST_F(Install, ReadinessDownloadsWhenNothingElseIsThere) {
  publish(make_zip(build_entries()));
  FfmpegState state;
  test::EventRecorder events(bus);
  EXPECT_EQ(to_compact(ffmpeg_ensure_ready(bus, state, config)), R"({"version":"8.1.1","source":"downloaded"})");
  const auto phases = events.phases();
  ASSERT_GE(phases.size(), 5u);
  EXPECT_EQ(phases[0], "checking_path");
  EXPECT_EQ(phases[1], "checking_appdata");
  EXPECT_EQ(phases[2], "downloading");
  EXPECT_EQ(state.ffmpeg_path(), install + "/ffmpeg");
}

TEST_F(Install, NotFoundLeavesNoTemporaryArchive) {
  test::EventRecorder events(bus);
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }), "download status 404 Not Found: " + url);
  EXPECT_FALSE(test::exists(temp_zip));
  EXPECT_FALSE(test::exists(install));
  EXPECT_TRUE(downloading(events).empty());
}

TEST_F(Install, DigestMismatchDeletesTheDownload) {
  const std::string zip = make_zip(build_entries());
  publish(zip);
  const std::string expected(64, 'a');
  config.archive_sha256 = expected;
  test::EventRecorder events(bus);
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }),
            "SHA256 mismatch: expected " + expected + ", got " + sha256_hex(zip));
  EXPECT_FALSE(test::exists(temp_zip));
  EXPECT_FALSE(test::exists(install));
  EXPECT_EQ(events.phases().back(), "verifying");
}

TEST_F(Install, WithoutContentLengthTotalIsZeroAndBytesGrow) {
  auto entries = build_entries();
  std::string padding(1 << 20, '\0');
  for (std::size_t i = 0; i < padding.size(); ++i) padding[i] = static_cast<char>(i * 7);
  entries.push_back({"padding.bin", padding, 0100644});
  const std::string zip = make_zip(entries);

  for (auto length : {FakeFile::Length::None, FakeFile::Length::Chunked}) {
    FakeFile file;
    file.length = length;
    file.pace = std::chrono::milliseconds(20);
    publish(zip, file);
    test::EventRecorder events(bus);
    ASSERT_NO_THROW(download_ffmpeg(bus, config));
    const auto dl = downloading(events);
    ASSERT_GE(dl.size(), 3u);  // the first, at least one throttled, the last
    EXPECT_EQ(dl.front()["bytes"], 0);
    uint64_t previous = 0;
    for (const auto& e : dl) {
      EXPECT_EQ(e["total"], 0);
      EXPECT_GE(e["bytes"].get<uint64_t>(), previous);
      previous = e["bytes"].get<uint64_t>();
    }
    EXPECT_EQ(previous, zip.size());
    // Throttled: nowhere near one event per 64 KiB piece.
    EXPECT_LT(dl.size(), zip.size() / 65536);
    EXPECT_EQ(test::read_file(install + "/padding.bin"), padding);
  }
}

TEST_F(Install, UnsafeEntryNamesAreRefusedAndNoInstallIsLeft) {
  for (const std::string name : {"../evil", "/etc/x", "C:\\x", "a\\..\\b", "", "ok/../../evil", "\\evil"}) {
    auto entries = build_entries();
    entries.insert(entries.begin() + 1, ZipEntry{name, "pwned", 0100644});
    publish(make_zip(entries));
    EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }), "unsafe path in zip: " + name) << name;
    EXPECT_FALSE(test::exists(install)) << name;
    EXPECT_FALSE(test::exists(tmp.sub("data") + "/runtime/bin/ffmpeg-install.tmp")) << name;
    EXPECT_FALSE(test::exists(tmp.sub("data") + "/runtime/bin/evil"));
    EXPECT_FALSE(test::exists(tmp.sub("data") + "/runtime/evil"));
  }
}

TEST_F(Install, ToolsNotAtTheTopAreReportedMissing) {
  publish(make_zip({{"bin/ffmpeg", test::fake_tool_script("ffmpeg version 8.1.1"), 0100755},
                    {"bin/ffprobe", test::fake_tool_script("ffprobe version 8.1.1"), 0100755}}));
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }),
            "extracted zip missing ffmpeg or ffprobe in " + install);
  EXPECT_FALSE(test::exists(install));
}

TEST_F(Install, ToolsThatAreFoldersAreReportedMissing) {
  publish(make_zip({{"ffmpeg/", "", 040755}, {"ffprobe/", "", 040755}}));
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }),
            "extracted zip missing ffmpeg or ffprobe in " + install);
  EXPECT_FALSE(test::exists(install));
}

TEST_F(Install, ToolsThatFailTheVersionCheckAreRefused) {
  auto entries = build_entries("7.0");
  publish(make_zip(entries));
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }), "extracted ffmpeg failed version check");
  entries = build_entries();
  entries[1].data = test::fake_tool_script("ffprobe version 6.1");
  publish(make_zip(entries));
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }), "extracted ffprobe failed version check");
  EXPECT_FALSE(test::exists(install));
}

TEST_F(Install, AFailedInstallKeepsTheEarlierFolderWhole) {
  test::write_file(install + "/ffmpeg", "earlier", 0755);
  publish(make_zip({{"bin/ffmpeg", "x", 0100755}}));
  EXPECT_THROW(download_ffmpeg(bus, config), FfmpegError);
  EXPECT_EQ(test::read_file(install + "/ffmpeg"), "earlier");
}

TEST_F(Install, RedirectsAreFollowedAndALoopFails) {
  const std::string zip = make_zip(build_entries());
  FakeFile moved;
  moved.status = 302;
  moved.body = "moved";
  moved.location = "/mirror/ffmpeg.zip";
  server.serve(kFfmpegArchivePath, moved);
  FakeFile mirror;
  mirror.body = zip;
  server.serve("/mirror/ffmpeg.zip", mirror);
  config.archive_sha256 = sha256_hex(zip);
  test::EventRecorder events(bus);
  EXPECT_EQ(download_ffmpeg(bus, config).version, "8.1.1");
  const auto dl = downloading(events);
  ASSERT_FALSE(dl.empty());
  EXPECT_EQ(dl.front()["total"], zip.size());  // the length of the archive, not of the redirect

  FakeFile loop;
  loop.status = 302;
  loop.body = "again";
  loop.location = kFfmpegArchivePath;
  server.serve(kFfmpegArchivePath, loop);
  const std::string error = expect_error([&] { download_ffmpeg(bus, config); });
  EXPECT_EQ(error.rfind("HTTP get failed: ", 0), 0u) << error;
  EXPECT_FALSE(test::exists(temp_zip));
}

TEST_F(Install, OnlyHttpsLeavesTheLoopbackTestOrigins) {
  const std::string zip = make_zip(build_entries());
  publish(zip);
  // A plain-http origin that is not one of the test build's loopback origins is refused before
  // any connection (127.0.0.2 stays on this machine should the refusal ever fail).
  const std::string port = server.origin().substr(server.origin().rfind(':') + 1);
  config.download_origin = "http://127.0.0.2:" + port;
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }),
            "HTTP get failed: only HTTPS addresses are allowed: http://127.0.0.2:" + port + kFfmpegArchivePath);

  // A redirect out of HTTPS (here: out of the allowed loopback origin to another plain-http
  // address) is refused before the client follows it.
  config.download_origin = server.origin();
  FakeFile away;
  away.status = 302;
  away.body = "moved";
  away.location = "http://127.0.0.2:" + port + "/mirror.zip";
  server.serve(kFfmpegArchivePath, away);
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }),
            "HTTP get failed: redirect to a non-HTTPS address refused: http://127.0.0.2:" + port + "/mirror.zip");
  EXPECT_FALSE(test::exists(temp_zip));

  EXPECT_TRUE(transfer_address_allowed("https://download.example/ffmpeg.zip", false));
  EXPECT_FALSE(transfer_address_allowed("http://download.example/ffmpeg.zip", true));
  EXPECT_FALSE(transfer_address_allowed("http://127.0.0.1:8080/x", false));
  EXPECT_TRUE(transfer_address_allowed("http://127.0.0.1:8080/x", true));
  EXPECT_TRUE(transfer_address_allowed("http://localhost:8080/x", true));
  EXPECT_FALSE(transfer_address_allowed("http://127.0.0.1:8080@example.com/x", true));
  EXPECT_FALSE(transfer_address_allowed("ftp://127.0.0.1:21/x", true));
}

TEST_F(Install, StalledServerTimesOut) {
  config.low_speed_time = std::chrono::seconds(2);
  struct Case {
    FakeFile::Stall stall;
    const char* prefix;
  } cases[] = {{FakeFile::Stall::AfterBytes, "download chunk: "}, {FakeFile::Stall::BeforeHeaders, "HTTP get failed: "}};
  for (const auto& c : cases) {
    FakeFile file;
    file.stall = c.stall;
    file.stall_after = 1000;
    publish(make_zip(build_entries()), file);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = expect_error([&] { download_ffmpeg(bus, config); });
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST_F(Install, ACutTransferIsResumedFromItsPartialFile) {
  // The archive breaks off after its first bytes: what came stays in the ".part" beside the
  // archive, and the next install asks only for the rest.
  config.low_speed_time = std::chrono::seconds(2);
  const std::string zip = make_zip(build_entries());
  const std::string part = tmp.sub("data") + "/runtime/bin/ffmpeg-download.tmp.part";
  FakeFile cut;
  cut.stall = FakeFile::Stall::AfterBytes;
  cut.stall_after = zip.size() / 2;
  publish(zip, cut);
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }).rfind("download chunk: ", 0), 0u);
  EXPECT_EQ(test::read_file(part), zip.substr(0, zip.size() / 2));

  publish(zip);
  test::EventRecorder events(bus);
  EXPECT_EQ(download_ffmpeg(bus, config).version, "8.1.1");
  const auto dl = downloading(events);
  ASSERT_FALSE(dl.empty());
  EXPECT_EQ(dl.front()["bytes"], zip.size() / 2);  // resumed, not started over
  EXPECT_EQ(dl.front()["total"], zip.size());
  EXPECT_EQ(dl.back()["bytes"], zip.size());
  EXPECT_FALSE(test::exists(part));
  EXPECT_FALSE(test::exists(temp_zip));
}

TEST_F(Install, UnusableDataFolderFailsBeforeAnyTransfer) {
  test::write_file(tmp.sub("data"), "a file where the data folder should be");
  EXPECT_EQ(expect_error([&] { download_ffmpeg(bus, config); }).rfind("mkdir for temp zip: ", 0), 0u);
  EXPECT_EQ(server.hits(kFfmpegArchivePath), 0u);
}

TEST(FfmpegPostExtract, ErrorTexts) {
  TempDir tmp;
  try {
    post_extract(tmp.path());
    FAIL();
  } catch (const FfmpegError& e) {
    EXPECT_EQ(std::string(e.what()), "metadata " + tmp.path() + "/ffmpeg: No such file or directory (os error 2)");
  }
}

// ---------------------------------------------------------------------------------------------
// Digest check

using Calls = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(FfmpegSha256, ProgressPerBlockAndCaseInsensitiveMatch) {
  TempDir tmp;
  const std::string data(600 * 1024, 'v');
  test::write_file(tmp.sub("f"), data);
  Calls calls;
  std::string upper = sha256_hex(data);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  verify_sha256_file_with_progress(tmp.sub("f"), upper, [&](uint64_t d, uint64_t t) { calls.push_back({d, t}); });
  const uint64_t n = data.size();
  EXPECT_EQ(calls, (Calls{{262144, n}, {524288, n}, {n, n}, {n, n}}));

  EXPECT_EQ(expect_error([&] { verify_sha256_file_with_progress(tmp.sub("f"), sha256_hex(data) + "0", nullptr); }),
            "SHA256 mismatch: expected " + sha256_hex(data) + "0, got " + sha256_hex(data));
}

TEST(FfmpegSha256, EmptyFileAndMissingFile) {
  TempDir tmp;
  test::write_file(tmp.sub("empty"), "");
  Calls calls;
  verify_sha256_file_with_progress(tmp.sub("empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                                   [&](uint64_t d, uint64_t t) { calls.push_back({d, t}); });
  EXPECT_EQ(calls, (Calls{{0, 0}}));
  EXPECT_EQ(expect_error([&] { verify_sha256_file_with_progress(tmp.sub("nope"), "", nullptr); }),
            "open " + tmp.sub("nope") + " for hashing: No such file or directory (os error 2)");
}

// ---------------------------------------------------------------------------------------------
// Extraction

TEST(FfmpegZip, ProgressCountsFileBytesOnlyAndEndsWithTotal) {
  TempDir tmp;
  test::write_file(tmp.sub("a.zip"), make_zip({{"d/", "", 040755}, {"d/x", "12345", std::nullopt}, {"e/", "", std::nullopt},
                                               {"y", std::string(3, 'y'), 0100700}}));
  Calls calls;
  extract_zip_into_with_progress(tmp.sub("a.zip"), tmp.dir("out"), [&](uint64_t d, uint64_t t) { calls.push_back({d, t}); });
  EXPECT_EQ(calls, (Calls{{5, 8}, {8, 8}, {8, 8}}));
  EXPECT_EQ(test::read_file(tmp.sub("out/d/x")), "12345");
  EXPECT_EQ(test::mode_of(tmp.sub("out/y")), 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.sub("out/e")));

  test::write_file(tmp.sub("dirs.zip"), make_zip({{"a/", "", 040755}, {"a/b/", "", 040700}}));
  calls.clear();
  extract_zip_into_with_progress(tmp.sub("dirs.zip"), tmp.dir("out2"), [&](uint64_t d, uint64_t t) { calls.push_back({d, t}); });
  EXPECT_EQ(calls, (Calls{{0, 0}}));
}

TEST(FfmpegZip, DotAndEmptyComponentsAreAllowed) {
  TempDir tmp;
  test::write_file(tmp.sub("a.zip"), make_zip({{"./a/b", "1", std::nullopt}, {"c//d", "2", std::nullopt}, {"e/./f", "3", std::nullopt}}));
  extract_zip_into(tmp.sub("a.zip"), tmp.dir("out"));
  EXPECT_EQ(test::read_file(tmp.sub("out/a/b")), "1");
  EXPECT_EQ(test::read_file(tmp.sub("out/c/d")), "2");
  EXPECT_EQ(test::read_file(tmp.sub("out/e/f")), "3");
}

TEST(FfmpegZip, DriveLetterIsTheSecondCharacterNotByte) {
  TempDir tmp;
  for (const std::string name : {"\xC3\xA9:x", "d:", "c:/x"}) {
    test::write_file(tmp.sub("a.zip"), make_zip({{name, "1", std::nullopt}}));
    EXPECT_EQ(expect_error([&] { extract_zip_into(tmp.sub("a.zip"), tmp.dir("out")); }), "unsafe path in zip: " + name);
  }
  // ":" further on is an ordinary character of a Linux file name.
  test::write_file(tmp.sub("b.zip"), make_zip({{"ab:c", "2", std::nullopt}}));
  extract_zip_into(tmp.sub("b.zip"), tmp.dir("out2"));
  EXPECT_EQ(test::read_file(tmp.sub("out2/ab:c")), "2");
}

TEST(FfmpegZip, DosAttributesGiveModes) {
  TempDir tmp;
  ZipEntry plain{"plain", "p", std::nullopt};
  plain.dos_attributes = 0x20;  // archive bit
  ZipEntry read_only{"ro", "r", std::nullopt};
  read_only.dos_attributes = 0x21;
  test::write_file(tmp.sub("a.zip"), make_zip({plain, read_only}));
  extract_zip_into(tmp.sub("a.zip"), tmp.dir("out"));
  EXPECT_EQ(test::mode_of(tmp.sub("out/plain")), 0664u);
  EXPECT_EQ(test::mode_of(tmp.sub("out/ro")), 0444u);
}

TEST(FfmpegZip, UnreadableEntryFailsBeforeAnythingIsWritten) {
  TempDir tmp;
  ZipEntry odd{"odd", "data", std::nullopt};
  odd.method = 0x7777;  // no reader knows this method
  test::write_file(tmp.sub("a.zip"), make_zip({{"first", "1", std::nullopt}, odd}));
  const std::string error = expect_error([&] { extract_zip_into(tmp.sub("a.zip"), tmp.dir("out")); });
  EXPECT_EQ(error.rfind("zip entry 1: ", 0), 0u) << error;
  EXPECT_FALSE(test::exists(tmp.sub("out/first")));
}

TEST(FfmpegZip, BrokenArchivesReportTheirStep) {
  TempDir tmp;
  test::write_file(tmp.sub("crc.zip"), make_zip({{"ok", "fine", std::nullopt}, {"bad", "corrupted", std::nullopt, true}}));
  const std::string crc = expect_error([&] { extract_zip_into(tmp.sub("crc.zip"), tmp.dir("out")); });
  EXPECT_EQ(crc.rfind("read bad: ", 0), 0u) << crc;
  EXPECT_EQ(test::read_file(tmp.sub("out/ok")), "fine");  // what was written before stays

  test::write_file(tmp.sub("junk.zip"), "this is not an archive");
  EXPECT_EQ(expect_error([&] { extract_zip_into(tmp.sub("junk.zip"), tmp.dir("out")); }).rfind("read zip archive: ", 0), 0u);
  EXPECT_EQ(expect_error([&] { extract_zip_into(tmp.sub("none.zip"), tmp.dir("out")); }),
            "open zip: No such file or directory (os error 2)");

  // A file where a folder is needed.
  test::write_file(tmp.sub("clash.zip"), make_zip({{"f", "x", std::nullopt}, {"f/g", "y", std::nullopt}}));
  EXPECT_EQ(expect_error([&] { extract_zip_into(tmp.sub("clash.zip"), tmp.dir("out3")); }).rfind("mkdir parent " + tmp.sub("out3/f") + ": ", 0), 0u);
}

}  // namespace
}  // namespace vm
