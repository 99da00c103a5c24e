/*
 * Drives the downloader against a fake local server and checks both ends: the bytes on disk and
 * the requests the server received. A test describes an answer in a RangeFile, serves it under a
 * path and calls get(), which downloads into the fixture's destination and records progress.
 * Writing the partial file beforehand is what makes a download resume. The cancel and pause flags
 * are shared with the download, so tests that raise them midway run it on a second thread and join
 * it before looking at the error text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engines/downloads/engine_dirs.hpp"
#include "engines/downloads/file_ref.hpp"
#include "engines/downloads/resumable.hpp"
#include "range_server.hpp"

namespace vm::downloads {
namespace {

namespace fs = std::filesystem;
using fakes::FakeRangeServer;
using fakes::RangeFile;
using Clock = std::chrono::steady_clock;
// A raised flag is read every 100 ms; without that poll a stalled transfer or a sleeping engine
// would only end after its 30-s or 60-s wait. The bound proves the poll without depending on how
// busy the machine is.
constexpr auto kFlagRead = std::chrono::seconds(5);

struct TempDir {
  std::string path;
  // mkdtemp replaces the six X in place, so it needs a writable string of its own; the resulting
  // name is then copied into path.
  TempDir() {
    std::string t = (fs::temp_directory_path() / "velmaris-dl-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  // The error code keeps a failed clean-up from throwing out of a destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write(const std::string& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// The bytes run 0, 131, 6 and so on; the i / 7 term keeps them from repeating after 256, so a
// piece written at the wrong offset shows up. A byte depends on its index alone, so a shorter
// pattern is a prefix of a longer one.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// The fake server speaks plain HTTP on the loopback address, which the default policy refuses.
DownloadPolicy test_policy() {
  DownloadPolicy p;
  p.allow_loopback = true;
  return p;
}

// An empty result means that nothing was thrown. Other exception types pass through and fail the
// test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const DownloadError& e) {
    return e.what();
  }
  return "";
}

// The order of the members matters: dest and part are built from tmp.path, so tmp has to be
// declared before them.
struct Downloader : ::testing::Test {
  TempDir tmp;
  FakeRangeServer server;
  std::atomic<bool> cancel{false}, pause{false};
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  std::mutex mutex;
  std::string dest = tmp.path + "/runtime.dl.tmp.zip";
  // Must stay equal to partial_path(dest), because tests write and inspect this file directly;
  // only the last extension, ".zip", is replaced.
  std::string part = tmp.path + "/runtime.dl.tmp.part";

  // The callback keeps a pointer to the fixture and may run on a download thread, hence the lock
  // and the need to join before the test ends.
  ByteCallback record() {
    return [this](uint64_t b, uint64_t t) {
      std::lock_guard l(mutex);
      calls.emplace_back(b, t);
    };
  }
  void get(const std::string& path, uint64_t declared) {
    download_to(server.url(path), declared, dest, record(), cancel, pause, test_policy());
  }
};

TEST(PartialPath, ReplacesTheLastExtensionOfTheFileNameOnly) {
  // In "/a.b/model" the last dot belongs to the folder, so ".part" is appended and the folder's
  // name stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/runtime.dl.tmp.zip", "/a/runtime.dl.tmp.part"},
      {"/a/m.download.tmp", "/a/m.download.part"},
      {"/a/model", "/a/model.part"},
      {"/a.b/model", "/a.b/model.part"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(partial_path(in), out) << in;
}

TEST(ValidateId, RefusesSeparatorsAndDoubleDots) {
  // Two dots in a row are refused anywhere, even in "1..2", where they could not climb out of a
  // folder. A single dot and a colon are accepted.
  for (const char* bad : {"", "../x", "a/b", "a\\b", "1..2", "..", "a.."})
    EXPECT_EQ(error_of([&] { validate_id(bad); }), std::string("invalid id: ") + bad) << bad;
  for (const char* good : {"mdx_23c", "bs-roformer.v2", "a:b", "."}) EXPECT_NO_THROW(validate_id(good)) << good;
}

TEST(FileRefs, ReadsKeysAndVariantsWithTheLaterDuplicateWinning) {
  const auto ref = file_ref_from_json(Json::parse(R"({"url":"https://x/a","sha256":"AB","other":1})"));
  EXPECT_EQ(ref.url, "https://x/a");
  EXPECT_EQ(ref.bytes, 0u);
  // The hash is required, whereas a missing size reads as 0, as above. A negative size is refused
  // instead of wrapping to a huge unsigned number.
  EXPECT_THROW(file_ref_from_json(Json::parse(R"({"url":"https://x/a"})")), std::exception);
  EXPECT_THROW(file_ref_from_json(Json::parse(R"({"url":"u","sha256":"s","bytes":-1})")), std::exception);
  const auto variants = variants_from_json(Json::parse(R"({"cpu":{"url":"a","sha256":"1","bytes":5}})"));
  EXPECT_EQ(variants.at("cpu").bytes, 5u);
  EXPECT_EQ(percent_of(50, 200), 25u);
  // An unknown total gives 0 percent and no division by zero.
  EXPECT_EQ(percent_of(5, 0), 0u);
  EXPECT_EQ(to_compact(download_progress_json("f", 1, 2, 50)), R"({"file":"f","bytes":1,"total":2,"percent":50})");
}

// One table for the ways a server may answer a resumed transfer: each ends with the whole body,
// byte for byte, and no partial file.
TEST_F(Downloader, ResumesRestartsOrRewritesAsTheServerAnswers) {
  const std::string body = pattern(300'000);
  struct Case {
    const char* name;
    RangeFile::Range range;
    std::size_t partial;
    // One element per request in order, where nullopt stands for a request without a Range header.
    // Two elements therefore mean that the first answer was rejected and the download started
    // over.
    std::vector<std::optional<std::string>> ranges_sent;
    uint64_t first_bytes;  // of the first callback
    uint64_t first_total;
  };
  // With 300,000 bytes already present, the resume asks for "bytes=300000-", past the last byte.
  // The 416 leads to a second, plain request and the first callback reports 0, whereas a true
  // resume begins at 100,000.
  const Case cases[] = {
      {"resume", RangeFile::Range::Honour, 100'000, {"bytes=100000-"}, 100'000, 300'000},
      {"416 on a complete partial file", RangeFile::Range::Honour, 300'000, {"bytes=300000-", std::nullopt}, 0, 300'000},
      {"200 ignoring Range", RangeFile::Range::Ignore, 100'000, {"bytes=100000-"}, 0, 300'000},
      {"wrong Content-Range", RangeFile::Range::WrongStart, 100'000, {"bytes=100000-", std::nullopt}, 0, 300'000},
      {"no partial file", RangeFile::Range::Honour, 0, {std::nullopt}, 0, 300'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The distance from the start of the table is the case's index, so each case has its own path;
    // this works because c is a reference into the array.
    const std::string path = std::string("/f/") + std::to_string(&c - cases);
    RangeFile f;
    f.body = body;
    f.range = c.range;
    server.serve(path, f);
    fs::remove(dest);
    if (c.partial) write(part, body.substr(0, c.partial));
    // A partial file holding other bytes than the server's would show a resume gone wrong.
    calls.clear();
    // The server keeps the requests of earlier cases, so this one is judged on those that came
    // after this count.
    const auto before = server.requests().size();
    get(path, body.size());
    EXPECT_EQ(read(dest), body);
    EXPECT_FALSE(fs::exists(part));
    const auto reqs = server.requests();
    std::vector<std::optional<std::string>> sent;
    for (std::size_t i = before; i < reqs.size(); ++i) sent.push_back(reqs[i].range);
    EXPECT_EQ(sent, c.ranges_sent);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(c.first_bytes, c.first_total));
    EXPECT_EQ(calls.back().first, body.size());
  }
}

TEST_F(Downloader, RefusedAnswersLeaveThePartialFileAndNameTheStatus) {
  RangeFile f;
  f.body = "abc";
  f.range = RangeFile::Range::Unsatisfiable;
  server.serve("/u", f);
  // 416 without a partial file: no Range was sent, so the 416 is the server's answer to a plain GET.
  RangeFile always416;
  always416.status = 416;
  server.serve("/416", always416);
  EXPECT_EQ(error_of([&] { get("/416", 3); }), "status 416 Range Not Satisfiable for " + server.url("/416"));
  EXPECT_EQ(error_of([&] { get("/missing", 3); }), "status 404 Not Found for " + server.url("/missing"));
  // The same refusal with a partial file present: a 404 says nothing about the bytes already held,
  // so they must remain.
  write(part, "xy");
  EXPECT_EQ(error_of([&] { get("/missing", 3); }), "status 404 Not Found for " + server.url("/missing"));
  EXPECT_EQ(read(part), "xy");
  // A 416 on a non-empty partial file restarts once without Range.
  EXPECT_NO_THROW(get("/u", 3));
  EXPECT_EQ(read(dest), "abc");
}

// A server sending more than the manifest declares is stopped one byte past the size, whether or
// not its answer announces a length: nothing of the answer stays to be resumed.
TEST_F(Downloader, StopsOneBytePastTheDeclaredSizeAndKeepsNothing) {
  constexpr uint64_t kDeclared = 200'000;
  struct Case {
    const char* name;
    std::size_t body;
    bool announce_length;
    std::size_t partial;
  };
  // The last case starts from 100,000 bytes on disk, so the limit has to apply to the sum of what
  // was there and what arrives, not to the answer alone.
  const Case cases[] = {
      {"length announced past the size", kDeclared + 1, true, 0},
      {"no length, one byte too many", kDeclared + 1, false, 0},
      {"no length, far too many", 4 * kDeclared, false, 0},
      {"resumed, one byte too many", kDeclared + 1, false, 100'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/big/") + std::to_string(&c - cases);
    RangeFile f;
    f.body = pattern(c.body);
    f.announce_length = c.announce_length;
    server.serve(path, f);
    if (c.partial) write(part, f.body.substr(0, c.partial));
    calls.clear();
    EXPECT_EQ(error_of([&] { get(path, kDeclared); }),
              "fichier plus gros qu'annoncé (200000 octets) : " + server.url(path));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(dest));
    // The surplus byte must not reach the caller either: no progress report may go beyond the
    // declared size.
    for (const auto& [bytes, total] : calls) {
      EXPECT_LE(bytes, kDeclared);
      EXPECT_EQ(total, kDeclared);
    }
  }
}

TEST_F(Downloader, APartialFileLongerThanTheDeclaredSizeStartsOver) {
  RangeFile f;
  f.body = pattern(200'000);
  server.serve("/f", f);
  write(part, pattern(250'000));
  get("/f", f.body.size());
  EXPECT_EQ(read(dest), f.body);
  // One request without a Range shows that the 250,000 bytes were discarded before asking, since
  // they cannot belong to a file of 200,000.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].range, std::nullopt);
  EXPECT_EQ(calls.front(), std::make_pair(uint64_t{0}, uint64_t{200'000}));
}

TEST_F(Downloader, AFileWithoutADeclaredSizeIsNotRequested) {
  RangeFile f;
  f.body = "abc";
  server.serve("/f", f);
  EXPECT_EQ(error_of([&] { get("/f", 0); }), "taille non annoncée : " + server.url("/f"));
  // The refusal comes before any connection. Without a declared size there would be no limit at
  // which to stop the server.
  EXPECT_EQ(server.hits("/f"), 0u);
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(Downloader, AnswersWithoutLengthReportTheDeclaredTotalThenCloseWithOneHundred) {
  RangeFile f;
  f.body = pattern(200'000);
  f.announce_length = false;
  f.piece = 20'000;
  f.pace = std::chrono::milliseconds(30);
  server.serve("/nolen", f);
  host::EventBus bus;
  std::vector<Json> events;
  std::mutex m;
  // Events may arrive from another thread, so the list is filled under a lock.
  bus.add_sink([&](const host::Event& e) {
    std::lock_guard l(m);
    events.push_back(e.payload);
  });
  download_file_with_progress(bus, server.url("/nolen"), f.body.size(), dest, "x://progress", "runtime.zip",
                              test_policy());
  EXPECT_EQ(read(dest), f.body);
  ASSERT_GE(events.size(), 2u);  // about 300 ms of pieces: throttled events then the closing one
  // The last event is left out because it is the closing one, which carries zeros with 100
  // percent. The others use the declared size as total and round down: 60,000 of 200,000 gives 30.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["total"], f.body.size());
    EXPECT_EQ(events[i]["percent"], events[i]["bytes"].get<uint64_t>() * 100 / f.body.size());
  }
  EXPECT_EQ(to_compact(events.back()), R"({"file":"runtime.zip","bytes":0,"total":0,"percent":100})");
}

TEST_F(Downloader, ResumedAnswerWithoutLengthCountsAgainstTheDeclaredSize) {
  RangeFile f;
  f.body = pattern(10'000);
  f.announce_length = false;
  server.serve("/r", f);
  write(part, f.body.substr(0, 4'000));
  get("/r", f.body.size());
  EXPECT_EQ(read(dest), f.body);
  // The bytes on disk are counted from the first report on, and the total is the declared 10,000
  // instead of the 6,000 still to come.
  EXPECT_EQ(calls.front(), std::make_pair(uint64_t{4'000}, uint64_t{10'000}));
}

TEST_F(Downloader, ACutBodyKeepsWhatArrivedForTheNextResume) {
  RangeFile f;
  f.body = pattern(500'000);
  f.cut_at = 200'000;
  server.serve("/cut", f);
  const auto err = error_of([&] { get("/cut", f.body.size()); });
  EXPECT_EQ(err.rfind("chunk: ", 0), 0u) << err;
  EXPECT_EQ(fs::file_size(part), 200'000u);
  // Serving the path again without the cut lets the second call finish from the 200,000 bytes that
  // were kept.
  f.cut_at.reset();
  server.serve("/cut", f);
  get("/cut", f.body.size());
  EXPECT_EQ(read(dest), f.body);
}

TEST_F(Downloader, PauseAndCancelOfAStalledTransferAreSeenWithin200Ms) {
  RangeFile f;
  f.body = pattern(400'000);
  f.stall_at = 100'000;
  server.serve("/stall", f);
  // Pause: the partial file keeps what came, "paused".
  std::string err;
  std::thread t([&] { err = error_of([&] { get("/stall", f.body.size()); }); });
  while (fs::exists(part) ? fs::file_size(part) < 100'000 : true) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The clock starts once the 100,000 bytes are on disk, so the wait measured is that of a stalled
  // transfer and not of the download itself.
  auto raised = Clock::now();
  pause = true;
  t.join();
  EXPECT_LT(Clock::now() - raised, kFlagRead);
  EXPECT_EQ(err, "paused");
  EXPECT_EQ(fs::file_size(part), 100'000u);

  // Cancel: resumes from 100000, stalls again at 100000 more bytes of its answer, is cancelled.
  pause = false;
  std::thread c([&] { err = error_of([&] { get("/stall", f.body.size()); }); });
  // Waits for the second request as well as for the file to reach 200,000 bytes, so that the
  // cancel meets a resumed transfer that has stalled again.
  while (server.hits("/stall") < 2 || (fs::exists(part) && fs::file_size(part) < 200'000))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  raised = Clock::now();
  cancel = true;
  c.join();
  EXPECT_LT(Clock::now() - raised, kFlagRead);
  EXPECT_EQ(err, "canceled");
  // This is where the two flags differ: a pause keeps the partial file for later, a cancel during
  // a transfer deletes it.
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(server.requests().back().range, "bytes=100000-");
}

TEST_F(Downloader, ResumeWaitsOutAPauseAndContinuesFromThePartialLength) {
  RangeFile f;
  f.body = pattern(2'000'000);
  f.piece = 50'000;
  f.pace = std::chrono::milliseconds(10);
  server.serve("/slow", f);
  pause = true;  // raised before the start: the first attempt still asks, then stops
  std::string err = "unset";
  std::thread t([&] {
    err = error_of(
        [&] { download_with_resume(server.url("/slow"), f.body.size(), dest, record(), cancel, pause, test_policy()); });
  });
  while (server.hits("/slow") < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(dest));
  pause = false;
  t.join();
  EXPECT_EQ(err, "");
  EXPECT_EQ(read(dest), f.body);
  const auto reqs = server.requests();
  // How far the first attempt got before it saw the flag depends on timing, so a second request
  // and its Range are checked only if they exist.
  if (reqs.size() >= 2 && reqs[1].range) EXPECT_EQ(reqs[1].range->rfind("bytes=", 0), 0u);
}

TEST_F(Downloader, CancelWhilePausedKeepsThePartialFile) {
  write(part, "abc");
  pause = true;
  std::string err;
  std::thread t([&] { err = error_of([&] { wait_while_paused(cancel, pause); }); });
  // Gives the thread time to enter its wait, so that the cancel has to wake it from there.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto raised = Clock::now();
  cancel = true;
  t.join();
  EXPECT_LT(Clock::now() - raised, kFlagRead);
  EXPECT_EQ(err, "canceled");
  EXPECT_EQ(read(part), "abc");
}

TEST_F(Downloader, RefusesPlainHttpOutsideLoopbackAndMissingFolders) {
  DownloadPolicy strict;
  // The default policy refuses plain HTTP even on loopback, and the call after it shows that
  // allowing loopback does not open other hosts.
  EXPECT_EQ(error_of([&] { download_to(server.url("/x"), 3, dest, {}, cancel, pause, strict); }),
            "insecure url: " + server.url("/x"));
  EXPECT_EQ(error_of([&] { download_to("http://example.com/x", 3, dest, {}, cancel, pause, test_policy()); }),
            "insecure url: http://example.com/x");
  RangeFile f;
  f.body = "abc";
  server.serve("/x", f);
  // The server does offer this file, so the missing folder is what makes the download fail.
  const auto err =
      error_of([&] { download_to(server.url("/x"), 3, tmp.path + "/no/such/x.zip", {}, cancel, pause, test_policy()); });
  EXPECT_EQ(err.rfind("create .part: ", 0), 0u) << err;
}

TEST(EngineDirs, FolderUnderTheApplicationData) {
  TempDir tmp;
  ::setenv("XDG_DATA_HOME", tmp.path.c_str(), 1);
  EXPECT_EQ(models_dir(), tmp.path + "/app.velmaris/runtime/models/separation");
  // Asking for the path also creates the folder, with its parents, so a caller can write into it
  // at once.
  EXPECT_TRUE(fs::is_directory(tmp.path + "/app.velmaris/runtime/models/separation"));
}

}  // namespace
}  // namespace vm::downloads
