// The update commands against the fake download server over http, configured through a test
// settings file, with a key pair made for the test: channels, 204, versions, signatures,
// stalled servers, the event order of a download and the AppImage replacement.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "../fakes/download_server.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/update_commands.hpp"
#include "shell/updater/updater_plugin.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/plugin.hpp"
#include "velmaris/host/settings.hpp"

namespace vm::updater {
namespace {

namespace fs = std::filesystem;
using fakes::FakeDownloadServer;
using fakes::FakeFile;

// A minisign key pair of the test's own.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Eight random bytes copied into both the public key and the signatures, which lets a verifier
  // tell a foreign key from damaged data.
  unsigned char id[8];
  TestKey() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure. It has to run before the key and the id are drawn.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  // Base64 of the public-key file, the form of the updater public key setting.
  std::string public_key_setting() const {
    // Two letters, eight id bytes and the 32-byte key make 42 bytes. The tag stays "Ed" even when
    // the signatures made with this key carry "ED".
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                      std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    // Encoded twice: the key line inside the file, then the whole file, comment line included.
    return base64_encode("untrusted comment: minisign public key test\n" + base64_encode(raw) + "\n");
  }
  // Base64 of a prehashed ("ED") minisign signature file of `data`.
  std::string sign(const std::string& data, bool prehashed = true) const {
    unsigned char sig[crypto_sign_BYTES];
    // The prehashed form signs a 64-byte BLAKE2b digest of the data, the legacy form signs the
    // data itself. The tag written below must agree with the branch taken here, or verification
    // would check the wrong bytes.
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    }
    const std::string comment = "timestamp:1765000000\tfile:Velmaris.AppImage";
    // The second signature covers the first one followed by the trusted comment, so the comment
    // cannot be changed or moved to another signature unnoticed.
    std::string global_msg = std::string(reinterpret_cast<const char*>(sig), sizeof sig) + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(), sk);
    // The same layout as the public key, with the 64-byte signature in place of the key: 2 + 8 +
    // 64 = 74 bytes before encoding.
    std::string line = std::string(prehashed ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(id), 8) +
                       std::string(reinterpret_cast<const char*>(sig), sizeof sig);
    return base64_encode("untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
                         "\ntrusted comment: " + comment + "\n" +
                         base64_encode(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

// The only platform listed is the one `build_platform` names, the same value SetUp gives the
// environment, so the updater finds its package whatever machine runs the test.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return to_compact(Json{{"version", version},
                         {"notes", "Corrections"},
                         {"pubDate", "2026-12-01T10:00:00Z"},
                         {"platforms", {{build_platform(), {{"url", url}, {"signature", signature}}}}}});
}

// The defaults give a complete answer with its size announced; tests override them for chunked
// bodies and for servers that stop talking.
FakeFile fake(int status, std::string body, FakeFile::Length length = FakeFile::Length::Announced,
              FakeFile::Stall stall = FakeFile::Stall::None, std::size_t stall_after = 0) {
  FakeFile f;
  f.status = status;
  f.body = std::move(body);
  f.length = length;
  f.stall = stall;
  f.stall_after = stall_after;
  return f;
}

// What the updater emitted, wrote and asked for. The callbacks write under the mutex; the tests
// read without it, once the command under test has returned.
struct Recorder {
  std::mutex mutex;
  std::vector<host::Event> events;
  std::vector<std::string> lines;
  int restarts = 0;
};

// Gives each test its own folder with an installed AppImage reading "old build", a download
// server, a key pair, and an environment whose callbacks only record. Nothing is served at first:
// a test publishes its manifest, runs a command, then looks at the file, the events and the lines.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm-updater-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    appimage = dir + "/Velmaris.AppImage";
    std::ofstream(appimage, std::ios::binary) << "old build";
    ::chmod(appimage.c_str(), 0755);

    // The download server and the key reach the updater through the test settings file.
    const std::string settings_file = dir + "/settings.json";
    // The stream is a temporary, closed at the end of this statement, so the settings are on disk
    // before the next one loads them.
    std::ofstream(settings_file) << to_compact(
        Json{{"downloadOrigin", server.origin()}, {"updaterPubkey", key.public_key_setting()}});
    const host::DeploymentSettings d = host::load_deployment_settings(settings_file);
    // Stops here if the file was not taken into account, before any command could run against
    // another origin.
    ASSERT_EQ(d.download_origin, server.origin());

    env.settings.download_origin = d.download_origin;
    env.settings.public_key = d.updater_pubkey;
    // A two-digit minor version, so that comparing versions as text would give wrong answers:
    // "1.9.3" sorts after "1.10.0" as text but is the older release.
    env.settings.current_version = "1.10.0";
    env.settings.platform = build_platform();
    env.settings.install_target = appimage;
    env.settings.connect_timeout = std::chrono::milliseconds(2000);
    // Kept to one second so that the stalled download test ends quickly.
    env.settings.low_speed_time = std::chrono::seconds(1);
    env.write_line = [this](const std::string& l) {
      std::lock_guard g(rec.mutex);
      rec.lines.push_back(l);
    };
    // A restart is only counted, which lets the test process go on and look at the result.
    env.restart = [this]() -> std::optional<std::string> {
      std::lock_guard g(rec.mutex);
      ++rec.restarts;
      return std::nullopt;
    };
    bus.add_sink([this](const host::Event& e) {
      std::lock_guard g(rec.mutex);
      rec.events.push_back(e);
    });
  }
  void TearDown() override { fs::remove_all(dir); }

  // Publishes `version` on the channel's manifest with a package signed by the test key.
  void publish(const std::string& manifest_path, const std::string& version, const std::string& package,
               FakeFile::Length length = FakeFile::Length::Announced) {
    // The package path carries the version, so a test can ask the server whether that very package
    // was fetched.
    server.serve("/pkg/" + version, fake(200, package, length));
    server.serve(manifest_path, fake(200, manifest(version, server.origin() + "/pkg/" + version, key.sign(package))));
  }
  std::string installed() const {
    std::ifstream in(appimage, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // One entry per recorded event, in order, so an index here is also an index into `rec.events`.
  // The announcement becomes for example "available 1.11.0"; other events give the name found in
  // their payload, such as "Started".
  std::vector<std::string> event_summary() {
    std::vector<std::string> out;
    for (const auto& e : rec.events) {
      if (e.name == "update-available") out.push_back("available " + e.payload["version"].get<std::string>());
      else out.push_back(e.payload["event"].get<std::string>());
    }
    return out;
  }
  // Runs `f` and returns the text of its UpdateError. When nothing is thrown the test is marked as
  // failed and an empty text returned, so callers may ignore the result and still have the error
  // required. Other exception types pass through.
  template <class F>
  std::string error_of(F&& f) {
    try {
      f();
    } catch (const UpdateError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no error";
    return "";
  }

  FakeDownloadServer server;
  TestKey key;
  std::string dir, appimage;
  UpdateEnvironment env;
  host::EventBus bus;
  Recorder rec;
};

TEST(UpdateChannels, OnlyExactlyBetaSelectsTheBetaManifest) {
  EXPECT_EQ(endpoint_for("https://dl.example", "beta"), "https://dl.example/latest-beta.json");
  // The match takes no account of near misses: another case, a trailing space, an empty or an
  // unknown channel all lead to the stable manifest.
  for (const char* other : {"stable", "Beta", "beta ", "", "BETA", "nightly"})
    EXPECT_EQ(endpoint_for("https://dl.example", other), "https://dl.example/latest.json") << other;
}

TEST_F(Updates, NoContentMeansNoUpdateForEveryCommand) {
  server.serve("/latest.json", fake(204, ""));
  server.serve("/latest-beta.json", fake(204, ""));
  EXPECT_EQ(check_for_update_only(env, std::nullopt), Json(nullptr));
  EXPECT_EQ(check_and_install_update(bus, env, std::nullopt), Json(nullptr));
  EXPECT_EQ(force_install_channel(bus, env, "beta"), Json(nullptr));
  // One request from the check and one from the install, both without a channel; the forced beta
  // makes the single request on the other path. An extra retry would show here.
  EXPECT_EQ(server.hits("/latest.json"), 2u);
  EXPECT_EQ(server.hits("/latest-beta.json"), 1u);
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(rec.restarts, 0);
  // The whole list comes from `check_and_install_update`; the check alone and the forced channel
  // add nothing to it.
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           "[Updater-Native] Version du binaire : 1.10.0",
                           "[Updater-Native] Endpoint résolu : " + server.origin() + "/latest.json",
                           "[Updater-Native] Construction de l'updater...",
                           "[Updater-Native] Vérification des mises à jour...",
                           "[Updater-Native] Aucune mise à jour disponible",
                       }));
  // With a channel, the version line is not written.
  rec.lines.clear();
  EXPECT_EQ(check_and_install_update(bus, env, "beta"), Json(nullptr));
  ASSERT_FALSE(rec.lines.empty());
  EXPECT_EQ(rec.lines[0], "[Updater-Native] Endpoint résolu : " + server.origin() + "/latest-beta.json");
  EXPECT_EQ(installed(), "old build");
}

TEST_F(Updates, InstallReplacesTheAppImageAfterEventsInOrder) {
  // 307217 bytes, enough to arrive in several chunks. As 31 is odd, i * 31 runs through all 256
  // byte values, zeros and line ends included, so any handling of the package as text would change
  // it.
  std::string package(300 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31);
  publish("/latest.json", "1.11.0", package);
  EXPECT_EQ(check_for_update_only(env, "stable"), Json("1.11.0"));
  EXPECT_TRUE(rec.events.empty()) << "a check alone emits nothing";

  EXPECT_EQ(check_and_install_update(bus, env, std::nullopt), Json(nullptr));
  EXPECT_EQ(installed(), package);
  struct stat st {};
  ::stat(appimage.c_str(), &st);
  // The mask keeps the permission bits and drops the file type; 0755 is what SetUp gave the old
  // file, so the replacement has to carry the mode over.
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the AppImage stays executable";
  EXPECT_EQ(rec.restarts, 1);

  const auto summary = event_summary();
  // The least a download with a body can give: the announcement, "Started", one "Progress" and
  // "Finished". The indices used below rely on it.
  ASSERT_GE(summary.size(), 4u);
  EXPECT_EQ(summary.front(), "available 1.11.0");
  EXPECT_EQ(summary[1], "Started");
  EXPECT_EQ(summary.back(), "Finished");
  uint64_t received = 0;
  // Covers everything between "Started" at index 1 and the closing "Finished". Each `chunkLength`
  // is the size of one chunk, not a running total, so the sum must come to 307217.
  for (std::size_t i = 2; i + 1 < summary.size(); ++i) {
    EXPECT_EQ(summary[i], "Progress") << i;
    received += rec.events[i].payload["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(rec.events[1].payload["data"]["contentLength"], Json(package.size()));
  EXPECT_FALSE(rec.events.back().payload.contains("data"));

  // Index 4 because four lines come before it: version, endpoint, construction and check. With a
  // channel given the version line is missing and this one would move to index 3.
  EXPECT_EQ(rec.lines[4], "[Updater-Native] Mise à jour disponible : v1.10.0 -> v1.11.0");
  EXPECT_EQ(rec.lines.back(), "[Updater-Native] Redémarrage...");
  // Checked first because `end() - 3` is not valid on a shorter list.
  ASSERT_GE(rec.lines.size(), 3u);
  const std::vector<std::string> tail(rec.lines.end() - 3, rec.lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"[Updater-Native] Téléchargement terminé",
                                            "[Updater-Native] Installation en cours...",
                                            "[Updater-Native] Redémarrage..."}));
  for (const auto& f : fs::directory_iterator(dir))
    EXPECT_EQ(f.path().filename().string().find(".tmp-"), std::string::npos) << "temporary left: " << f.path();
}

TEST_F(Updates, UnannouncedSizeAndLegacySignatures) {
  const std::string package = "new build without a length";
  // A chunked answer carries no total size, which is why `contentLength` is null in "Started"
  // below.
  server.serve("/pkg", fake(200, package, FakeFile::Length::Chunked));
  // `false` asks for the legacy signature, so this single run covers both the unknown size and the
  // older signature form.
  server.serve("/latest-beta.json", fake(200, manifest("1.11.0-beta.2", server.origin() + "/pkg", key.sign(package, false))));
  EXPECT_EQ(check_and_install_update(bus, env, "beta"), Json(nullptr));
  EXPECT_EQ(installed(), package);
  ASSERT_GE(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[1].payload["data"]["contentLength"], Json(nullptr));

  // An empty body: no "Started", no "Progress", only "Finished" (then its signature is refused).
  rec.events.clear();
  server.serve("/empty", fake(200, ""));
  // The signature is genuine but made for other data, so the refusal is certain even though the
  // empty download itself completes.
  server.serve("/latest.json", fake(200, manifest("3.0.0", server.origin() + "/empty", key.sign("not empty"))));
  error_of([&] { check_and_install_update(bus, env, "stable"); });
  EXPECT_EQ(event_summary(), (std::vector<std::string>{"available 3.0.0", "Finished"}));
  // Still the package of the first half: the refused update left the file alone.
  EXPECT_EQ(installed(), package);
}

TEST_F(Updates, VersionsDecideExceptWhenForcingAChannel) {
  const std::string older = "an older build";
  // Compared number by number, 9 is below 10, so 1.9.3 is older than the running 1.10.0 and is not
  // offered.
  publish("/latest.json", "1.9.3", older);
  EXPECT_EQ(check_for_update_only(env, std::nullopt), Json(nullptr));
  EXPECT_EQ(check_and_install_update(bus, env, "stable"), Json(nullptr));
  publish("/latest.json", "1.10.0", older);
  EXPECT_EQ(check_for_update_only(env, std::nullopt), Json(nullptr)) << "the same version is no update";
  publish("/latest.json", "1.10.0-beta.9", older);
  EXPECT_EQ(check_for_update_only(env, std::nullopt), Json(nullptr)) << "a pre-release sorts before its release";
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(installed(), "old build");

  // The same older release as at the start, now installed because forcing a channel skips the
  // version comparison.
  publish("/latest.json", "1.9.3", older);
  rec.lines.clear();
  EXPECT_EQ(force_install_channel(bus, env, "stable"), Json(nullptr));
  EXPECT_EQ(installed(), older);
  // The one restart belongs to the forced install; the earlier calls found nothing and asked for
  // none.
  EXPECT_EQ(rec.restarts, 1);
  EXPECT_EQ(event_summary().front(), "available 1.9.3");
  EXPECT_TRUE(rec.lines.empty()) << "forcing a channel writes no line of its own";
}

TEST_F(Updates, BadSignaturesAreRefusedAndNothingIsInstalled) {
  const std::string package = "the real package";
  // Has its own random id as well as its own key, which leads to the message about another key
  // instead of the one about the content.
  TestKey stranger;
  struct Case {
    std::string name;
    std::string signature;
    std::string expect;
  };
  std::string corrupted = key.sign(package);
  // Changes one character in the middle to another valid base64 character; the choice between A
  // and B makes sure it really differs. Which check notices depends on where the change falls, so
  // this case expects only the text shared by all refusals.
  corrupted[corrupted.size() / 2] = corrupted[corrupted.size() / 2] == 'A' ? 'B' : 'A';
  const std::vector<Case> cases = {
      {"other data", key.sign("something else"), "ne correspond pas à son contenu"},
      {"other key", stranger.sign(package), "une autre clé"},
      {"garbage", "bm90IGEgc2lnbmF0dXJl", "illisible"},
      {"corrupted", corrupted, "mise à jour refusée"},
  };
  for (const auto& c : cases) {
    rec.events.clear();
    server.serve("/pkg", fake(200, package));
    server.serve("/latest.json", fake(200, manifest("2.0.0", server.origin() + "/pkg", c.signature)));
    const std::string e = error_of([&] { check_and_install_update(bus, env, "stable"); });
    // Two checks per case: the wording common to every refusal, then the part that names the
    // cause.
    EXPECT_NE(e.find("mise à jour refusée"), std::string::npos) << c.name << ": " << e;
    EXPECT_NE(e.find(c.expect), std::string::npos) << c.name << ": " << e;
    EXPECT_EQ(installed(), "old build") << c.name;
    // The download ran to its end, so "Finished" is sent even though the signature is then
    // refused.
    EXPECT_EQ(event_summary().back(), "Finished") << c.name;
  }
  EXPECT_EQ(rec.restarts, 0);
  // The signature is checked as part of the download step, so a refusal is logged under download()
  // and the installation step is never reached.
  EXPECT_NE(rec.lines.back().find("[Updater-Native] Erreur download() : mise à jour refusée"), std::string::npos);
}

TEST_F(Updates, StalledServersTimeOut) {
  server.serve("/latest.json", fake(200, "", FakeFile::Length::Announced, FakeFile::Stall::BeforeHeaders));
  // Measured once for the whole test: the first stall has to end within 10 seconds, both together
  // within 15.
  const auto start = std::chrono::steady_clock::now();
  const std::string e = error_of([&] { check_for_update_only(env, std::nullopt); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(e.find("vérification des mises à jour impossible"), std::string::npos) << e;

  // A download that stops after its first byte (libcurl averages the speed over the last seconds:
  // one byte soon falls under the limit).
  const std::string package(200 * 1024, 'p');
  // The announced size is the full 204800 bytes but only one is sent, so the transfer can end only
  // through the low-speed limit of one second set in SetUp.
  server.serve("/pkg", fake(200, package, FakeFile::Length::Announced, FakeFile::Stall::AfterBytes, 1));
  server.serve("/latest.json", fake(200, manifest("1.11.0", server.origin() + "/pkg", key.sign(package))));
  const std::string d = error_of([&] { check_and_install_update(bus, env, "stable"); });

  EXPECT_NE(d.find("téléchargement de la mise à jour impossible"), std::string::npos) << d;
  EXPECT_EQ(installed(), "old build");
  // The single "Progress" is for the one byte that arrived.
  EXPECT_EQ(event_summary(), (std::vector<std::string>{"available 1.11.0", "Started", "Progress"}))
      << "an interrupted stream has no end";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(Updates, ServerAndManifestFailuresAreAnswered) {
  struct Case {
    std::string name;
    FakeFile manifest;
    std::string expect;
  };
  // The versions are chosen to reach the intended failure: "9.0.0" is newer than 1.10.0, so the
  // platform lookup does take place, and "v2" fails before it. A repeated key makes the manifest
  // invalid; neither of its values is picked.
  const std::vector<Case> cases = {
      {"not found", fake(404, "missing"), "le serveur a répondu 404 Not Found"},
      {"server error", fake(500, "oops"), "500 Internal Server Error"},
      {"not JSON", fake(200, "<html>"), "manifeste de mise à jour invalide"},
      {"no version", fake(200, R"({"platforms":{}})"), "missing field `version`"},
      {"bad version", fake(200, R"({"version":"v2","platforms":{}})"), "version \"v2\" illisible"},
      {"no platform", fake(200, R"({"version":"9.0.0","platforms":{"windows-x86_64":{}}})"), "aucun paquet pour la plate-forme"},
      {"duplicate key", fake(200, R"({"version":"9.0.0","version":"9.0.1","platforms":{}})"), "manifeste de mise à jour invalide"},
  };
  for (const auto& c : cases) {
    server.serve("/latest.json", c.manifest);
    const std::string e = error_of([&] { check_for_update_only(env, std::nullopt); });
    EXPECT_NE(e.find(c.expect), std::string::npos) << c.name << ": " << e;
  }
  // A release whose version is not newer needs no entry for this platform.
  server.serve("/latest.json", fake(200, R"({"version":"1.0.0","platforms":{}})"));
  // 1.0.0 is older than 1.10.0, so the empty platform list is never an error, unlike in the "no
  // platform" case above.
  EXPECT_EQ(check_for_update_only(env, std::nullopt), Json(nullptr));
  // The check line names the failure.
  server.serve("/latest.json", fake(404, ""));
  // Goes through the install command because the plain check writes no lines. The error text is
  // not needed here, only that there is one.
  error_of([&] { check_and_install_update(bus, env, "stable"); });
  EXPECT_NE(rec.lines.back().find("[Updater-Native] Erreur check() : "), std::string::npos) << rec.lines.back();
  // A public key that is not one fails the build step.
  env.settings.public_key = "dGVzdCBrZXk=";
  // The server still answers 404 at this point, yet the failure is logged under build(): the key
  // is read before the manifest is requested.
  const std::string k = error_of([&] { check_and_install_update(bus, env, "stable"); });
  EXPECT_NE(k.find("clé publique de mise à jour invalide"), std::string::npos) << k;
  EXPECT_NE(rec.lines.back().find("[Updater-Native] Erreur build() : "), std::string::npos);
}

TEST_F(Updates, OutsideAnAppImageTheAnswerSaysSo) {
  publish("/latest.json", "1.11.0", "package");
  // No install target stands for a program that was not started from an AppImage. Checking still
  // works, since it only compares versions.
  env.settings.install_target.reset();
  EXPECT_EQ(check_for_update_only(env, std::nullopt), Json("1.11.0"));
  const std::string e = error_of([&] { check_and_install_update(bus, env, std::nullopt); });
  EXPECT_EQ(e, not_an_appimage_text());
  EXPECT_NE(e.find("AppImage"), std::string::npos);
  // The package really is published, so zero hits means that the target was looked at before the
  // download.
  EXPECT_EQ(server.hits("/pkg/1.11.0"), 0u) << "nothing is downloaded that cannot be installed";
  EXPECT_EQ(rec.restarts, 0);
}

// Sends one plug-in command as a page of the main window would and blocks until its answer. The
// wait has no limit, so a command that never answers hangs the test.
host::Answer call(host::AppContext& app, const std::string& name, Json args) {
  std::promise<host::Answer> p;
  auto f = p.get_future();
  host::dispatch(app, name, std::move(args), {}, host::CallOrigin{"main", true},
                 [&p](host::Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

TEST_F(Updates, ThePluginChecksDownloadsAndInstallsByResource) {
  host::AppContext app;
  // The settings come through a function, so the plug-in can ask for them again instead of keeping
  // the ones from its creation.
  app.plugins().add(app, make_updater_plugin([this] { return env.settings; }));
  // The plug-in emits on the application's own bus, not on the fixture's `bus`, so the same
  // recorder is attached here as well.
  app.events().add_sink([this](const host::Event& e) {
    std::lock_guard g(rec.mutex);
    rec.events.push_back(e);
  });

  // The stable manifest fails: the beta one is tried next.
  server.serve("/latest.json", fake(500, "down"));
  const std::string package = "plugin build";
  publish("/latest-beta.json", "1.12.0-beta.1", package);
  host::Answer checked = call(app, "plugin:updater|check", Json::object());
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  EXPECT_EQ(checked.value["version"], Json("1.12.0-beta.1"));
  EXPECT_EQ(checked.value["currentVersion"], Json("1.10.0"));
  EXPECT_EQ(checked.value["date"], Json("2026-12-01T10:00:00Z"));
  EXPECT_EQ(checked.value["body"], Json("Corrections"));
  EXPECT_EQ(checked.value["rawJson"]["version"], Json("1.12.0-beta.1"));
  // The identifier under which the plug-in remembers this offer; the later commands pass it back
  // in place of a version or an address.
  const Json rid = checked.value["rid"];

  // Installing before downloading is answered with an error, and the same identifier stays usable
  // for the download that follows.
  host::Answer early = call(app, "plugin:updater|install", {{"rid", rid}});
  EXPECT_EQ(early.value, Json("la mise à jour 1.12.0-beta.1 n'est pas encore téléchargée"));
  ASSERT_TRUE(call(app, "plugin:updater|download", {{"rid", rid}}).ok);
  // No "available" entry: the plug-in's check reports through its answer and emits no event.
  EXPECT_EQ(event_summary(), (std::vector<std::string>{"Started", "Progress", "Finished"}));
  // Downloading and installing are separate steps here, so the file changes only with the second.
  EXPECT_EQ(installed(), "old build");
  ASSERT_TRUE(call(app, "plugin:updater|install", {{"rid", rid}}).ok);
  EXPECT_EQ(installed(), package);
  EXPECT_EQ(rec.restarts, 0) << "the plug-in never restarts";

  EXPECT_EQ(call(app, "plugin:updater|download_and_install", {{"rid", 999}}).value,
            Json("aucune mise à jour proposée sous l'identifiant 999"));

  // An older release is offered only when downgrades are allowed.
  server.serve("/latest.json", fake(200, manifest("1.0.0", server.origin() + "/pkg/1.0.0", key.sign("old"))));
  server.serve("/pkg/1.0.0", fake(200, "old"));
  // The beta manifest still offers 1.12.0-beta.1, newer than 1.10.0, but the answer is null: a
  // stable manifest that can be read ends the search, even when it holds nothing newer. Only a
  // failure moves on to beta.
  EXPECT_EQ(call(app, "plugin:updater|check", Json::object()).value, Json(nullptr));
  host::Answer down = call(app, "plugin:updater|check", {{"allowDowngrades", true}});
  ASSERT_TRUE(down.ok) << down.value.dump();
  ASSERT_TRUE(call(app, "plugin:updater|download_and_install", {{"rid", down.value["rid"]}}).ok);
  EXPECT_EQ(installed(), "old");

  // Both manifests failing answers the last failure.
  server.serve("/latest.json", fake(404, ""));
  // Beta has to be replaced too, since it still serves the release published above and would be
  // offered once stable fails.
  server.serve("/latest-beta.json", fake(404, ""));
  host::Answer failed = call(app, "plugin:updater|check", Json::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.value.get<std::string>().find("404 Not Found"), std::string::npos);
}

TEST(Restart, StartsTheInstalledAppImageWithTheSameArguments) {
  char tmpl[] = "/tmp/vm-restart-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string appimage = dir + "/Velmaris.AppImage";
  // The "new build" records the arguments it was started with, one per line.
  std::ofstream(appimage) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir << "/args'\n";
  ::chmod(appimage.c_str(), 0755);

  // A successful restart does not return, so it is tried in a child process and the test program
  // stays alive to check the outcome.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("APPIMAGE", appimage.c_str(), 1);
    restart_application();
    // Leaves at once, without the exit handlers and buffered output inherited from the parent,
    // which would otherwise run twice. The 3 sets a failed restart apart from the script's 0.
    std::_Exit(3);  // returned: the restart failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // This process's own arguments after the program, as the child had them.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  // The inner parentheses keep this from being read as a function declaration.
  std::string raw((std::istreambuf_iterator<char>(cmdline)), {});
  std::string expected;
  // Each argument in the file ends with a zero byte, and starting at the first one skips the
  // program name. For "prog", "-a", "b" the zeros stand at 4, 7 and 9 of 10 bytes: the loop adds
  // "-a" and "b", then stops because 9 + 1 is the size. Without arguments nothing is added, and
  // the script writes an empty file too.
  for (std::size_t at = raw.find('\0'); at != std::string::npos && at + 1 < raw.size();) {
    const auto end = raw.find('\0', at + 1);
    expected += raw.substr(at + 1, end - at - 1) + "\n";
    at = end;
  }
  std::ifstream in(dir + "/args");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), expected);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::updater
