// The grammar runtime's install against the fake download server: status, manifest failures,
// a full install that the server then runs, and failures that keep the earlier install whole.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "engines/grammar/paths.hpp"
#include "engines/grammar/runtime.hpp"
#include "engines/grammar/server.hpp"
#include "grammar_fixture.hpp"
#include "media/proxy/keys.hpp"
#include "range_server.hpp"
#include "velmaris/host/events.hpp"

namespace vm::grammar {
namespace {

using downloads::ServerConfig;
using fakes::FakeRangeServer;
using fakes::RangeFile;
using test::GrammarHome;
using test::path_exists;
using vm::proxy::sha256_hex;

// Installs the runtime from a loopback server into a temporary data folder, then looks at the
// files left on disk, the requests received and the events sent. Tests publish a manifest and an
// archive, then call ensure, which turns an exception into text so that success and failure are
// compared the same way. The fixture holds one event bus, one GrammarInstalls and one data folder
// for the whole test. What a test serves must be in place before it installs, and serving the same
// path again replaces the earlier answer.
constexpr const char* kArchivePath = "/grammar/lt6.6-jre17-fr1-linux-x64.zip";

// The sink captures this, so the log has to be alive while events are sent on the bus. The lock
// lets an event arrive on a thread other than the test's.
struct EventLog {
  explicit EventLog(host::EventBus& bus) {
    bus.add_sink([this](const host::Event& e) {
      std::lock_guard<std::mutex> l(mutex);
      events.push_back(e);
    });
  }
  // Payloads come back in the order they were sent, so back() is the last progress report of that
  // name.
  std::vector<Json> of(const std::string& name) {
    std::lock_guard<std::mutex> l(mutex);
    std::vector<Json> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  std::mutex mutex;
  std::vector<host::Event> events;
};

// The download server at `origin`, plain http to loopback allowed as the test settings do.
ServerConfig server_at(const std::string& origin) {
  ServerConfig c{origin, downloads::default_download_policy()};
  c.policy.allow_loopback = true;
  return c;
}

class GrammarRuntime : public ::testing::Test {
 protected:
  GrammarRuntime() : source(server_at(fake.origin())) {}

  // Publishes `zip` and a manifest naming it (digest `sha`, or the archive's own).
  void publish(const std::string& zip, std::string sha = "", std::string version = kRuntimeVersion) {
    if (sha.empty()) sha = sha256_hex(zip);
    RangeFile archive;
    archive.body = zip;
    fake.serve(kArchivePath, archive);
    Json ref = Json::object();
    ref["url"] = fake.origin() + kArchivePath;
    ref["sha256"] = sha;
    ref["bytes"] = zip.size();
    Json doc = Json::object();
    doc["version"] = version;
    doc["variants"] = Json::object();
    doc["variants"][kVariant] = ref;
    manifest(doc.dump());
  }
  // Takes raw text and a status, so that malformed JSON and HTTP errors can be served as easily as
  // the document publish builds.
  void manifest(const std::string& text, int status = 200) {
    RangeFile file;
    file.status = status;
    file.body = text;
    fake.serve(kManifestPath, file);
  }

  // Catches the whole std::exception family, so errors from the download, the archive reader and
  // the file system can all be compared as text.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  }
  std::string ensure() {
    return error_of([&] { ensure_runtime(bus, installs, source); });
  }

  // The order of these members matters. home sets XDG_DATA_HOME before the others exist and
  // restores it after they are gone, and fake must come before source, whose initializer asks it
  // for its origin.
  GrammarHome home;
  FakeRangeServer fake;
  host::EventBus bus;
  GrammarInstalls installs;
  ServerConfig source;
};

TEST_F(GrammarRuntime, StatusOfAnInstalledRuntimeAsksNoServer) {
  home.install();
  GrammarServer server;
  // A status falls back to 0 bytes when the server cannot be reached, so its text alone would not
  // reveal a request. The ensure_runtime call below does: it would throw if it had to fetch the
  // manifest.
  const ServerConfig unreachable = server_at("http://127.0.0.1:1");
  EXPECT_EQ(to_compact(status_json(runtime_status(server, unreachable))),
            R"({"installed":true,"running":false,"neededVariant":"linux-x64","neededBytes":0})");
  EXPECT_NO_THROW(ensure_runtime(bus, installs, unreachable));
}

TEST_F(GrammarRuntime, StatusOfAMissingRuntimeGivesTheArchiveSize) {
  GrammarServer server;
  // The body is no zip at all. The status takes 1234 from the manifest's bytes field, so the
  // archive need not be readable.
  publish(std::string(1234, 'x'));
  EXPECT_EQ(runtime_status(server, source).needed_bytes, 1234u);
  home.install(/*with_java=*/true, /*with_jar=*/false);  // half an install is no install
  EXPECT_FALSE(runtime_status(server, source).installed);
  // Two status calls on a missing runtime, two manifest requests: the size is asked for afresh
  // each time.
  EXPECT_EQ(fake.hits(kManifestPath), 2u);
  manifest("{}", 404);
  EXPECT_EQ(runtime_status(server, source).needed_bytes, 0u);
  EXPECT_EQ(runtime_status(server, server_at("http://127.0.0.1:1")).needed_bytes, 0u);
}

TEST_F(GrammarRuntime, ManifestFaultsChangeNothing) {
  const std::string ref = R"({"url":"URL","sha256":"00","bytes":1})";
  auto with = [&](const std::string& version, const std::string& variant, const std::string& url) {
    std::string r = ref;
    // The search is case-sensitive, so it finds the value "URL" and passes over the key "url". The
    // short digest and the size of 1 do not matter, as the cases built here fail on the version,
    // the variant or the address first.
    r.replace(r.find("URL"), 3, url);
    return R"({"version":")" + version + R"(","variants":{")" + variant + R"(":)" + r + "}}";
  };
  const std::string good_url = fake.origin() + kArchivePath;
  struct Case {
    std::string body;
    int status;
    std::string error;  // a prefix
  };
  // The last three bodies must all count as parse errors: a key given twice, text after the
  // closing brace, and a missing version. A lenient JSON reader would let the first of them
  // through.
  const std::vector<Case> cases{
      {with("lt7.0-jre21-fr1", kVariant, good_url), 200,
       "grammar runtime version lt7.0-jre21-fr1 != expected lt6.6-jre17-fr1"},
      {with(kRuntimeVersion, "linux-arm64", good_url), 200, "grammar variant linux-x64 not in manifest"},
      {with(kRuntimeVersion, kVariant, "http://example.com/lt.zip"), 200, "insecure url: http://example.com/lt.zip"},
      {"not found", 404, "grammar manifest status 404 Not Found"},
      {R"({"version":"a","version":"b","variants":{}})", 200, "grammar manifest parse: "},
      {R"({"version":"lt6.6-jre17-fr1","variants":{}} x)", 200, "grammar manifest parse: "},
      {R"({"variants":{}})", 200, "grammar manifest parse: "},
  };
  // A finished install removes other versions' folders, so this file also shows that a failure
  // stops before that clearing.
  test::write_text(home.grammar_root() + "/lt6.5-jre17-fr1/keep", "old");
  for (const auto& c : cases) {
    manifest(c.body, c.status);
    // The ensure() streamed at the end runs when the expectation fails, to print the message; a
    // passing case installs once.
    EXPECT_EQ(ensure().rfind(c.error, 0), 0u) << ensure();
    EXPECT_TRUE(path_exists(home.grammar_root() + "/lt6.5-jre17-fr1/keep"));
    EXPECT_FALSE(path_exists(home.grammar_root() + "/" + kRuntimeVersion + "/" + kVariant));
  }
  // Here the origin itself is plain http to a host that is not loopback, so the address refused is
  // the manifest's and not the archive's.
  const ServerConfig insecure = server_at("http://example.com");
  EXPECT_EQ(error_of([&] { ensure_runtime(bus, installs, insecure); }),
            "insecure url: http://example.com/grammar/languagetool-runtime.json");
  EXPECT_EQ(error_of([&] { ensure_runtime(bus, installs, server_at("http://127.0.0.1:1")); })
                .rfind("grammar manifest GET: ", 0),
            0u);
}

TEST_F(GrammarRuntime, InstallRunsAndClearsOtherVersions) {
  // Two neighbours of the new version: another version's folder, which the install has to clear,
  // and a loose file, which it has to leave.
  test::write_text(home.grammar_root() + "/lt6.5-jre17-fr1/lt/old.jar", "old");
  test::write_text(home.grammar_root() + "/notes.txt", "kept");
  EventLog log(bus);
  const std::string zip = test::runtime_zip();
  std::string sha = sha256_hex(zip);
  for (auto& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // case does not matter
  publish(zip, sha);
  ASSERT_EQ(ensure(), "<no error>");
  EXPECT_TRUE(runtime_installed());
  EXPECT_FALSE(path_exists(home.grammar_root() + "/lt6.5-jre17-fr1"));
  EXPECT_TRUE(path_exists(home.grammar_root() + "/notes.txt"));
  const std::string version = home.grammar_root() + "/" + kRuntimeVersion;
  EXPECT_FALSE(path_exists(version + "/grammar.download.tmp.zip"));
  EXPECT_FALSE(path_exists(version + "/grammar.download.tmp.part"));
  EXPECT_FALSE(path_exists(version + "/" + kStagingName));
  // Download, verification and unpacking report under separate names, and each must end at 100
  // percent for this variant.
  for (const char* event : {kDownloadEvent, kVerifyEvent, kInstallEvent}) {
    const auto events = log.of(event);
    ASSERT_FALSE(events.empty()) << event;
    EXPECT_EQ(events.back()["file"], kVariant);
    EXPECT_EQ(events.back()["percent"], 100);
  }
  EXPECT_EQ(log.of(kVerifyEvent).back()["total"], zip.size());

  // Installed: nothing is fetched again, and the server runs what was unpacked.
  const std::size_t hits = fake.hits(kManifestPath);
  EXPECT_EQ(ensure(), "<no error>");
  EXPECT_EQ(fake.hits(kManifestPath), hits);
  GrammarServer server;
  EXPECT_NE(server.check("Ils mange.", {}).find("FAKE_AGREEMENT"), std::string::npos);
  EXPECT_TRUE(runtime_status(server, source).running);
}

// Faults after the download: the archive goes, the earlier variant folder stays as it was, and
// no staging folder is left.
TEST_F(GrammarRuntime, FailedInstallKeepsTheEarlierOne) {
  // The sound launcher entry comes first, so an unpacker working in order has already written a
  // file when the second entry fails its checksum.
  std::vector<fakes::ZipEntry> cut{{"jre/bin/java", test::java_launcher_script(), 0100755},
                                   {"lt/languagetool-server.jar", "truncated", 0100644, /*corrupt_crc=*/true}};
  struct Case {
    std::string name;
    std::string zip;
    bool wrong_digest;
    std::string error;  // a prefix
  };
  // publish computes the digest and size from the body it is given, so the damaged archives pass
  // those checks and fail later. A zip without a comment closes with a 22-byte end record; losing
  // the last 40 bytes takes that record away, and the archive cannot be opened.
  const std::vector<Case> cases{
      {"digest mismatch", test::runtime_zip(), true, "SHA256 mismatch: expected "},
      {"corrupt entry", fakes::make_zip(cut), false, "read lt/languagetool-server.jar"},
      {"cut archive", test::runtime_zip().substr(0, test::runtime_zip().size() - 40), false, "read zip archive: "},
      {"no launcher", test::runtime_zip(/*with_java=*/false), false, "grammar runtime incomplete"},
      {"no server jar", test::runtime_zip(true, /*with_jar=*/false), false, "grammar runtime incomplete"},
  };
  // The earlier folder lacks the jar on purpose: a complete runtime would make ensure return
  // without downloading anything. The marker shows whether the folder was replaced.
  home.install(/*with_java=*/true, /*with_jar=*/false);
  test::write_text(home.variant() + "/marker", "earlier install");
  const std::string version = home.grammar_root() + "/" + kRuntimeVersion;
  for (const auto& c : cases) {
    publish(c.zip, c.wrong_digest ? std::string(64, 'a') : "");
    const std::string error = ensure();
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    EXPECT_EQ(test::read_text(home.variant() + "/marker"), "earlier install") << c.name;
    // The jar must still be missing: its presence would mean that files of the failed archive had
    // been mixed into the earlier folder.
    EXPECT_FALSE(path_exists(home.lt() + "/languagetool-server.jar")) << c.name;
    EXPECT_FALSE(path_exists(version + "/grammar.download.tmp.zip")) << c.name;
    EXPECT_FALSE(path_exists(version + "/" + kStagingName)) << c.name;
  }
}

TEST_F(GrammarRuntime, CutDownloadIsResumedByTheNextInstall) {
  const std::string zip = test::runtime_zip();
  publish(zip);
  // This replaces the archive but not the manifest, which still announces the full size and
  // digest, so the broken transfer leaves a partial file to continue from.
  RangeFile cut;
  cut.body = zip;
  cut.cut_at = zip.size() / 2;
  fake.serve(kArchivePath, cut);
  EXPECT_NE(ensure(), "<no error>");
  const std::string partial = home.grammar_root() + "/" + kRuntimeVersion + "/grammar.download.tmp.part";
  EXPECT_EQ(test::read_text(partial).size(), zip.size() / 2);
  EXPECT_FALSE(runtime_installed());
  publish(zip);
  EXPECT_EQ(ensure(), "<no error>");
  EXPECT_TRUE(runtime_installed());
  const auto requests = fake.requests();
  ASSERT_FALSE(requests.empty());
  // The archive is fetched after the manifest, so it is the last request. For an archive of 10000
  // bytes the partial file holds 5000, and the request asks for "bytes=5000-".
  EXPECT_EQ(requests.back().range.value_or(""), "bytes=" + std::to_string(zip.size() / 2) + "-");
}

// The manifest's size bounds the archive's download: a server sending zeros past it is stopped
// one byte after it, nothing stays to be resumed, and a manifest without a size fetches nothing.
TEST_F(GrammarRuntime, AnArchiveLargerThanAnnouncedIsStoppedAndNotKept) {
  EventLog log(bus);
  const std::string url = fake.origin() + kArchivePath;
  RangeFile zeros;
  // 8 << 20 is 8388608 bytes, far beyond the 4096 announced below. The server gives no length
  // either, so the excess shows only in the bytes as they arrive.
  zeros.body = std::string(8 << 20, '\0');
  zeros.announce_length = false;
  fake.serve(kArchivePath, zeros);
  // bytes is a piece of JSON with its own leading comma, so that leaving it out removes the key
  // and keeps the document valid.
  const auto manifest_with = [&](const std::string& bytes) {
    manifest(R"({"version":")" + std::string(kRuntimeVersion) + R"(","variants":{")" + kVariant + R"(":{"url":")" +
             url + R"(","sha256":")" + std::string(64, 'a') + "\"" + bytes + "}}}");
  };
  const std::string version = home.grammar_root() + "/" + kRuntimeVersion;
  manifest_with(R"(,"bytes":4096)");
  EXPECT_EQ(ensure(), "fichier plus gros qu'annoncé (4096 octets) : " + url);
  EXPECT_FALSE(path_exists(version + "/grammar.download.tmp.part"));
  EXPECT_FALSE(runtime_installed());
  // With no length from the server, the total in the progress events has to come from the
  // manifest.
  for (const Json& e : log.of(kDownloadEvent)) EXPECT_EQ(e["total"], 4096) << e;

  const std::size_t hits = fake.hits(kArchivePath);
  manifest_with("");
  EXPECT_EQ(ensure(), "taille non annoncée : " + url);
  // An unchanged count shows that the missing size is refused before the archive is requested.
  EXPECT_EQ(fake.hits(kArchivePath), hits);
  EXPECT_FALSE(path_exists(version + "/grammar.download.tmp.part"));
}

TEST_F(GrammarRuntime, ConcurrentInstallsDownloadOnce) {
  publish(test::runtime_zip());
  std::string a, b;
  // Both threads pass the same installs object, through which the later one has to wait and then
  // find the runtime in place. Each writes its own string, read after the joins. The count below
  // covers the archive alone, so a second manifest request would be accepted.
  std::thread first([&] { a = ensure(); });
  std::thread second([&] { b = ensure(); });
  first.join();
  second.join();
  EXPECT_EQ(a, "<no error>");
  EXPECT_EQ(b, "<no error>");
  EXPECT_EQ(fake.hits(kArchivePath), 1u);
  EXPECT_TRUE(runtime_installed());
}

}  // namespace
}  // namespace vm::grammar
