// The shipped command table through velmaris-cli: the update check reaches the fake download
// server through VELMARIS_TEST_SETTINGS, and the vault plug-in keeps a record across processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <sodium.h>

#include "../fakes/download_server.hpp"
#include "shell/updater/minisign.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/json.hpp"

namespace vm {
namespace {

namespace fs = std::filesystem;

// A code of -1 means that no exit code was available, as when the process was ended by a signal.
// Only standard output is collected; standard error is left uncaptured.
struct CliRun {
  int code = -1;
  std::string out;
};

CliRun run_cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  SpawnOptions o;
  o.argv = {VELMARIS_CLI_PATH};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env_set = env;
  // Keeps an AppImage around the test run from leaking into the child, where the update test
  // relies on not being in one.
  o.env_unset = {"APPIMAGE"};
  o.capture_stderr = false;
  ChildProcess child = ChildProcess::spawn(o);
  CliRun r;
  char buf[4096];
  // Output is read to its end before waiting for the exit; the other way round, a child filling
  // the pipe would block and not finish. The 20 seconds limit each silence, not the whole run.
  for (;;) {
    pollfd p{child.stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  auto status = child.wait_for(std::chrono::seconds(20));
  // A child still running 20 seconds after reading stopped is killed, so a hang ends as a failed
  // check and not as a stuck test run.
  if (!status) status = child.kill_and_reap();
  r.code = status->code.value_or(-1);
  return r;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm-shell-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Points the data, config, cache, temporary and home folders into the scratch directory, so
    // the CLI does not work on the user's own files. The map is passed to child processes and
    // leaves this process's environment alone.
    env = {{"XDG_DATA_HOME", dir + "/data"},
           {"XDG_CONFIG_HOME", dir + "/config"},
           {"XDG_CACHE_HOME", dir + "/cache"},
           {"TMPDIR", dir},
           {"HOME", dir}};
    fs::create_directories(dir + "/data/app.velmaris");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
  std::map<std::string, std::string> env;
};

TEST_F(Cli, UpdateCheckUsesTheTestSettings) {
  fakes::FakeDownloadServer server;
  fakes::FakeFile manifest;
  // Lists both architectures so the check finds an entry on either. The download address and
  // signature are dummies, as neither command here gets as far as downloading.
  manifest.body = R"({"version":"99.0.0","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/x","signature":"x"},)"
                  R"("linux-aarch64":{"url":"http://127.0.0.1:1/x","signature":"x"}}})";
  server.serve("/latest-beta.json", manifest);
  // A minisign public key of the test's own (the build's default is a placeholder).
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // A minisign public key is 2 algorithm bytes "Ed", 8 bytes of key id and the 32-byte key, 42 in
  // all. The length of pk is given because the key may contain zero bytes. The next line wraps
  // this in the text of a key file and encodes it again.
  const std::string key_line = updater::base64_encode("Ed12345678" + std::string(reinterpret_cast<char*>(pk), sizeof pk));
  const std::string pubkey = updater::base64_encode("untrusted comment: minisign public key\n" + key_line + "\n");
  std::ofstream(dir + "/settings.json") << to_compact(Json{{"downloadOrigin", server.origin()}, {"updaterPubkey", pubkey}});
  env["VELMARIS_TEST_SETTINGS"] = dir + "/settings.json";

  CliRun r = run_cli({"invoke", "check_for_update_only", R"({"channel":"beta"})"}, env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "{\"ok\":\"99.0.0\"}\n");
  // Counted before the next command runs, since that one may fetch the manifest again.
  EXPECT_EQ(server.hits("/latest-beta.json"), 1u);

  // Outside an AppImage the install answers why, after telling the page what it found.
  r = run_cli({"invoke", "check_and_install_update", R"({"channel":"beta"})"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find(R"({"event":"update-available","payload":{"version":"99.0.0"}})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ne s'exécute pas depuis une AppImage"), std::string::npos) << r.out;

  r = run_cli({"invoke", "force_install_channel", "{}"}, env);
  EXPECT_EQ(r.out, "{\"error\":\"command force_install_channel missing required key channel\"}\n");
}

TEST_F(Cli, VaultRecordOutlivesTheProcess) {
  const std::string snapshot = dir + "/data/app.velmaris/vault.hold";
  // One process runs the whole list in order: the client has to exist before a record goes into
  // it, and the closing save is what puts the record into the snapshot for another process.
  const Json writes = Json::array({
      {{"cmd", "plugin:vault|initialize"}, {"args", {{"snapshotPath", snapshot}, {"password", "pw"}}}},
      {{"cmd", "plugin:vault|create_client"}, {"args", {{"snapshotPath", snapshot}, {"client", "velmaris"}}}},
      {{"cmd", "plugin:vault|save_store_record"},
       {"args", {{"snapshotPath", snapshot}, {"client", "velmaris"}, {"key", "device-id"}, {"value", {1, 2, 3}}}}},
      {{"cmd", "plugin:vault|save"}, {"args", {{"snapshotPath", snapshot}}}},
  });
  std::ofstream(dir + "/write.json") << writes.dump();
  CliRun w = run_cli({"run", dir + "/write.json"}, env);
  EXPECT_EQ(w.code, 0) << w.out;
  // Looked for between the two runs, so it was the writing process that created it; SetUp made
  // just the empty folder.
  EXPECT_TRUE(fs::exists(dir + "/data/app.velmaris/stronghold.salt"));

  // Uses load_client where the first list used create_client, so the record has to come from the
  // snapshot on disk.
  const Json reads = Json::array({
      {{"cmd", "plugin:vault|initialize"}, {"args", {{"snapshotPath", snapshot}, {"password", "pw"}}}},
      {{"cmd", "plugin:vault|load_client"}, {"args", {{"snapshotPath", snapshot}, {"client", "velmaris"}}}},
      {{"cmd", "plugin:vault|get_store_record"},
       {"args", {{"snapshotPath", snapshot}, {"client", "velmaris"}, {"key", "device-id"}}}},
  });
  std::ofstream(dir + "/read.json") << reads.dump();
  CliRun r = run_cli({"run", dir + "/read.json"}, env);
  EXPECT_EQ(r.code, 0) << r.out;
  // One line per command in list order: two nulls for opening the vault and the client, then the
  // stored bytes.
  EXPECT_EQ(r.out, "{\"ok\":null}\n{\"ok\":null}\n{\"ok\":[1,2,3]}\n");
}

TEST_F(Cli, ProxyCacheCommandsReachTheApplicationsCache) {
  // A limit set by one process is in the app's cache index for the next.
  const std::string proxy = dir + "/cache/app.velmaris/proxy";
  // 3221225472 is 3 GiB, above the signed 32-bit maximum of 2147483647, so narrowing to such a
  // type would change the number read back.
  CliRun r = run_cli({"invoke", "proxy_set_cache_size_limit", R"({"bytes":3221225472})"}, env);
  EXPECT_EQ(r.code, 0) << r.out;
  std::ofstream(dir + "/limit.json") << R"([{"cmd":"proxy_get_cache_size_limit"},{"cmd":"proxy_list_cache"}])";
  r = run_cli({"run", dir + "/limit.json"}, env);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "{\"ok\":3221225472}\n{\"ok\":[]}\n");
  // SetUp creates no cache folder, so its presence shows that the commands worked under the
  // redirected XDG_CACHE_HOME.
  EXPECT_TRUE(fs::is_directory(proxy));
}

}  // namespace
}  // namespace vm
