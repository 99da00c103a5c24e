// The encrypted vault plug-in: round trip through the snapshot file, wrong passwords, damaged
// snapshots, file modes and the folder a snapshot may live in.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>

#include "host_test_support.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/vault.hpp"

using namespace vm::host;
using vm::Json;
using vm::host::testing::call;

namespace {

mode_t mode_of(const std::string& path) {
  // Zeroed first, so that a failed stat yields mode 0, which matches no mode expected here.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type: 0100600 for a regular file becomes 0600.
  return st.st_mode & 07777;
}

// Going through unsigned char gives 0 to 255; where char is signed, \xff would otherwise come out
// as -1, which the plug-in refuses.
Json bytes(const std::string& s) {
  Json out = Json::array();
  for (unsigned char c : s) out.push_back(c);
  return out;
}

// Each test talks to the vault through the dispatcher. Changes stay in memory until "save" writes
// the snapshot, and "initialize" reads an existing one back with the password and the salt. Tests
// of persistence therefore save first and then open again.
class Vault : public vm::host::testing::AppFolders {
 protected:
  void SetUp() override {
    AppFolders::SetUp();
    VaultOptions o;
    o.salt_path = paths.local_data + "/stronghold.salt";
    o.opslimit = 1;  // the cheapest Argon2id cost keeps the tests fast
    // The damaged-snapshot test counts on 1 pass and 8 KiB being the costs written in the header,
    // so change them together.
    o.memlimit_kib = 8;
    app.plugins().add(app, make_vault_plugin(o));
    snapshot = paths.data + "/vault.hold";
  }
  Answer vault(const std::string& command, Json args) {
    // Only a missing path is filled in. An empty one given by a test goes through as it is, which
    // the folder test relies on.
    if (!args.contains("snapshotPath")) args["snapshotPath"] = snapshot;
    return call(app, "plugin:vault|" + command, std::move(args));
  }
  Json ok(const std::string& command, Json args = Json::object()) {
    Answer a = vault(command, args);
    EXPECT_TRUE(a.ok) << command << " -> " << a.value.dump();
    return a.value;
  }
  std::string err(const std::string& command, Json args = Json::object()) {
    Answer a = vault(command, args);
    EXPECT_FALSE(a.ok) << command;
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  // A saved vault holding the token under client "velmaris".
  void make_vault(const std::string& password, const std::string& token) {
    ok("initialize", {{"password", password}});
    ok("create_client", {{"client", "velmaris"}});
    ok("save_store_record", {{"client", "velmaris"}, {"key", "bearer-token"}, {"value", bytes(token)}});
    ok("save");
    // destroy drops the open vault from memory, so what a test reads afterwards must come from the
    // file.
    ok("destroy");
  }

  AppContext app;
  std::string snapshot;
};

TEST_F(Vault, RecordsSurviveSaveAndReopen) {
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.secret-token-value";
  make_vault("pw-1", token);

  // Closed: nothing answers until it is opened again.
  EXPECT_NE(err("get_store_record", {{"client", "velmaris"}, {"key", "bearer-token"}}).find("coffre non initialisé"),
            std::string::npos);

  ok("initialize", {{"password", "pw-1"}});
  ok("load_client", {{"client", "velmaris"}});
  EXPECT_EQ(ok("get_store_record", {{"client", "velmaris"}, {"key", "bearer-token"}}), bytes(token));
  // A key that was not stored answers null and is no error.
  EXPECT_EQ(ok("get_store_record", {{"client", "velmaris"}, {"key", "__health__"}}), Json(nullptr));

  // Binary values, empty values, removal.
  std::string binary("\0\xff\x01", 3);
  ok("save_store_record", {{"client", "velmaris"}, {"key", "device-id"}, {"value", bytes(binary)}});
  // An empty value is still a value: it must come back as [] after reopening, unlike the removed
  // key, which answers null.
  ok("save_store_record", {{"client", "velmaris"}, {"key", "user-name"}, {"value", Json::array()}});
  ok("remove_store_record", {{"client", "velmaris"}, {"key", "bearer-token"}});
  ok("save");
  ok("initialize", {{"password", "pw-1"}});  // reopening replaces what was in memory
  // There is no load_client after this reopening; records from the snapshot can be read by client
  // name at once.
  EXPECT_EQ(ok("get_store_record", {{"client", "velmaris"}, {"key", "bearer-token"}}), Json(nullptr));
  EXPECT_EQ(ok("get_store_record", {{"client", "velmaris"}, {"key", "device-id"}}), bytes(binary));
  EXPECT_EQ(ok("get_store_record", {{"client", "velmaris"}, {"key", "user-name"}}), Json::array());

  // The file holds no record in the clear, and both files are the user's alone.
  const std::string file = read(snapshot);
  // Key and client names must be hidden too, not just the values.
  EXPECT_EQ(file.find("device-id"), std::string::npos);
  EXPECT_EQ(file.find("velmaris"), std::string::npos);
  EXPECT_EQ(mode_of(snapshot), 0600u);
  EXPECT_EQ(mode_of(paths.local_data + "/stronghold.salt"), 0600u);
  EXPECT_EQ(read(paths.local_data + "/stronghold.salt").size(), 32u);

  // Saving twice never leaves a temporary sibling behind and seals with a fresh nonce.
  ok("save");
  const std::string again = read(snapshot);
  // Equal length with different bytes: the contents are the same and the sealing differs.
  EXPECT_EQ(again.size(), file.size());
  EXPECT_NE(again, file);
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(paths.data)) entries += e.path().filename() == "vault.hold";
  EXPECT_EQ(entries, 1u);
  for (const auto& e : std::filesystem::directory_iterator(paths.data))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(Vault, ExistingFileModesAreTightened) {
  ok("initialize", {{"password", "pw"}});
  ok("create_client", {{"client", "velmaris"}});
  // This has to come after initialize, which would try to open these three bytes as a vault and
  // fail. save then replaces the file and must not carry over its 0644 mode.
  write(snapshot, "old");
  ::chmod(snapshot.c_str(), 0644);
  ok("save");
  EXPECT_EQ(mode_of(snapshot), 0600u);
}

TEST_F(Vault, WrongPasswordIsAnErrorAndOpensNothing) {
  make_vault("right", "tok");
  const std::string e = err("initialize", {{"password", "wrong"}});
  EXPECT_NE(e.find("mot de passe incorrect ou fichier corrompu"), std::string::npos) << e;
  EXPECT_EQ(e.find("wrong"), std::string::npos) << "the password must not appear in the error";
  // A failed initialize must not leave an open, empty vault behind that would answer later
  // commands.
  EXPECT_NE(err("load_client", {{"client", "velmaris"}}).find("coffre non initialisé"), std::string::npos);
  // The file is left as it was: the right password still opens it.
  ok("initialize", {{"password", "right"}});
  EXPECT_EQ(ok("get_store_record", {{"client", "velmaris"}, {"key", "bearer-token"}}), bytes("tok"));
}

TEST_F(Vault, ANewSaltFileMakesTheOldSnapshotUnreadable) {
  make_vault("pw", "tok");
  // A salt of the full 32 bytes is not taken for a missing one; it derives another key from the
  // same password. That looks just like a wrong password, hence the same message.
  write(paths.local_data + "/stronghold.salt", std::string(32, 'x'));
  EXPECT_NE(err("initialize", {{"password", "pw"}}).find("mot de passe incorrect"), std::string::npos);
}

TEST_F(Vault, AMissingSaltBesideASnapshotIsAnErrorAndNoNewSaltIsMade) {
  make_vault("pw", "tok");
  const std::string salt_path = paths.local_data + "/stronghold.salt";
  const std::string salt = read(salt_path);
  const std::string kept = read(snapshot);
  // The missing file comes first; writing "" then creates the empty one for the second round.
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty salt file" : "no salt file");
    if (empty) write(salt_path, "");
    else std::filesystem::remove(salt_path);
    const std::string e = err("initialize", {{"password", "pw"}});
    EXPECT_EQ(e, "sel du coffre introuvable \"" + salt_path + "\" : le coffre \"" + snapshot +
                     "\" ne peut pas être ouvert sans lui");
    // A fresh salt could not open the existing snapshot and would hide the loss, so the path must
    // still be missing or empty.
    EXPECT_EQ(read(salt_path), "");
    EXPECT_EQ(read(snapshot), kept);
  }
  // The salt back in place, the vault opens as before.
  write(salt_path, salt);
  ok("initialize", {{"password", "pw"}});
  EXPECT_EQ(ok("get_store_record", {{"client", "velmaris"}, {"key", "bearer-token"}}), bytes("tok"));
}

TEST_F(Vault, DamagedSnapshotsAreErrorsNeverCrashes) {
  make_vault("pw", "a token long enough to matter");
  const std::string good = read(snapshot);
  struct Case {
    std::string name;
    std::string content;
    std::string expect;
  };
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  std::string bad_format = good;
  // Byte 8 follows the 8-byte magic and holds the format number.
  bad_format[8] = 9;
  std::string huge_cost = good;
  // Byte 16 is the top byte of the little-endian memory cost in bytes 13 to 16, so 8 KiB becomes
  // 0x7f000008 KiB, about 2 TiB.
  huge_cost[16] = '\x7f';  // memlimit far above the bound
  // Costs little-endian at bytes 9 (passes) and 13 (KiB); this vault writes 1 pass and 8 KiB.
  auto with_cost = [&good](uint32_t ops, uint32_t kib) {
    std::string out = good;
    for (int i = 0; i < 4; ++i) {
      // The low byte goes first: 1024 * 1024 KiB is 0x100000, stored from byte 13 as 00 00 10 00.
      out[9 + i] = static_cast<char>(ops >> (8 * i));
      out[13 + i] = static_cast<char>(kib >> (8 * i));
    }
    return out;
  };
  // The cases end at different stages. A short file, a foreign one or other costs are refused on
  // the header; damage beyond it shows only when decryption fails, where it looks like a wrong
  // password. The costs must match this vault's own, so even 2 passes instead of 1 are refused.
  const std::vector<Case> cases = {
      {"empty", "", "tronqué ou corrompu"},
      {"magic only", good.substr(0, 8), "tronqué ou corrompu"},
      {"header only", good.substr(0, 41), "tronqué ou corrompu"},
      {"one byte short", good.substr(0, good.size() - 1), "mot de passe incorrect ou fichier corrompu"},
      {"half", good.substr(0, good.size() / 2), "mot de passe incorrect ou fichier corrompu"},
      {"one bit flipped", flipped, "mot de passe incorrect ou fichier corrompu"},
      {"unknown format", bad_format, "format 9 inconnu"},
      {"unbounded cost", huge_cost, "tronqué ou corrompu"},
      // Refused before any derivation, so each case answers at once.
      {"16 passes over 1 GiB", with_cost(16, 1024 * 1024), "tronqué ou corrompu"},
      {"one pass more than written", with_cost(2, 8), "tronqué ou corrompu"},
      {"more memory than written", with_cost(1, 16), "tronqué ou corrompu"},
      {"another file", "{\"not\":\"a vault\"}", "tronqué ou corrompu"},
  };
  for (const auto& c : cases) {
    write(snapshot, c.content);
    const std::string e = err("initialize", {{"password", "pw"}});
    EXPECT_NE(e.find(c.expect), std::string::npos) << c.name << ": " << e;
    EXPECT_NE(e.find("vault.hold"), std::string::npos) << c.name << ": " << e;
  }
}

TEST_F(Vault, ClientsMustExistBeforeTheirRecordsAreUsed) {
  ok("initialize", {{"password", "pw"}});
  const std::string e = err("load_client", {{"client", "velmaris"}});
  EXPECT_NE(e.find("client introuvable dans le coffre"), std::string::npos) << e;
  // Without the client, reading is an error; a missing key in an existing client answers null
  // instead, as checked below.
  err("get_store_record", {{"client", "velmaris"}, {"key", "k"}});
  ok("create_client", {{"client", "velmaris"}});
  ok("save_store_record", {{"client", "velmaris"}, {"key", "k"}, {"value", bytes("v")}});
  // Creating again starts the client empty.
  ok("create_client", {{"client", "velmaris"}});
  EXPECT_EQ(ok("get_store_record", {{"client", "velmaris"}, {"key", "k"}}), Json(nullptr));
  // Values are bytes.
  for (Json bad : {Json("text"), Json::array({256}), Json::array({-1}), Json::array({1.5})}) {
    // 256 and -1 lie just outside a byte, 1.5 is not whole and a text is not an array. Each is
    // refused as a bad argument.
    const std::string m = err("save_store_record", {{"client", "velmaris"}, {"key", "k"}, {"value", bad}});
    EXPECT_NE(m.find("invalid args `value`"), std::string::npos) << m;
  }
  EXPECT_NE(err("initialize", Json::object({{"snapshotPath", snapshot}})).find("missing required key password"),
            std::string::npos);
}

TEST_F(Vault, SnapshotsStayInsideTheApplicationFolders) {
  // The third and the last path begin with the data folder itself, so comparing prefixes is not
  // enough: ".." has to be resolved. "vault.hold" and "" name no folder at all.
  for (const std::string& path : {outside + "/vault.hold", home + "/vault.hold", paths.data + "/../vault.hold",
                                  std::string("vault.hold"), std::string(""), paths.data + "/.."}) {
    const std::string e = err("initialize", {{"snapshotPath", path}, {"password", "pw"}});
    EXPECT_NE(e.find("chemin de coffre refusé"), std::string::npos) << path << ": " << e;
  }
  EXPECT_FALSE(std::filesystem::exists(outside + "/vault.hold"));
  // A sub-folder of the data folder is created with the snapshot.
  const std::string nested = paths.data + "/vaults/other.hold";
  // Each call repeats the path because it tells the open vaults apart; without it the helper would
  // fill in the default snapshot.
  ok("initialize", {{"snapshotPath", nested}, {"password", "pw"}});
  ok("create_client", {{"snapshotPath", nested}, {"client", "c"}});
  ok("save", {{"snapshotPath", nested}});
  EXPECT_EQ(mode_of(nested), 0600u);
  // Vaults are independent.
  EXPECT_NE(err("load_client", {{"client", "c"}}).find("coffre non initialisé"), std::string::npos);
}

TEST_F(Vault, SecretsAreUsedByProceduresAndNeverAnsweredBack) {
  // sodium_init answers 1 when the library is already initialised, so only a negative result is a
  // failure. The test calls libsodium itself further down.
  ASSERT_GE(sodium_init(), 0);
  ok("initialize", {{"password", "pw"}});
  ok("create_client", {{"client", "velmaris"}});
  // The same location is the output when the key is made and the input when it is used, so callers
  // pass a place and not the private key.
  const Json at = {{"vault", "keys"}, {"record", "device"}};
  ok("execute_procedure", {{"client", "velmaris"}, {"procedure", {{"type", "GenerateKey"}, {"payload", {{"type", "Ed25519"}, {"output", at}}}}}});
  const Json pk = ok("execute_procedure", {{"client", "velmaris"}, {"procedure", {{"type", "PublicKey"}, {"payload", {{"type", "Ed25519"}, {"privateKey", at}}}}}});
  ASSERT_EQ(pk.size(), 32u);
  // Secrets live apart from the store.
  EXPECT_EQ(ok("get_store_record", {{"client", "velmaris"}, {"key", "device"}}), Json(nullptr));

  // The key survives the snapshot and signs.
  ok("save");
  ok("initialize", {{"password", "pw"}});
  // pk was read before the save and this signature is made after reopening, so verifying one with
  // the other shows that the same key came back from the file.
  const Json sig = ok("execute_procedure", {{"client", "velmaris"}, {"procedure", {{"type", "Ed25519Sign"}, {"payload", {{"privateKey", at}, {"msg", bytes("hello")}}}}}});
  ASSERT_EQ(sig.size(), 64u);
  unsigned char s[64], k[32];
  for (int i = 0; i < 64; ++i) s[i] = sig[i].get<unsigned char>();
  for (int i = 0; i < 32; ++i) k[i] = pk[i].get<unsigned char>();
  // 5 is the length of hello without its closing zero, and 0 means the signature is valid.
  EXPECT_EQ(crypto_sign_verify_detached(s, reinterpret_cast<const unsigned char*>("hello"), 5, k), 0);

  // A saved 32-byte seed is a key too; other sizes are not.
  std::string seed(32, '\x07');
  ok("save_secret", {{"client", "velmaris"}, {"vault", "keys"}, {"recordPath", "seed"}, {"secret", bytes(seed)}});
  unsigned char seed_pk[32], seed_sk[64];
  // libsodium derives the public key from the same seed, which gives an expected value that does
  // not come from the plug-in.
  crypto_sign_seed_keypair(seed_pk, seed_sk, reinterpret_cast<const unsigned char*>(seed.data()));
  EXPECT_EQ(ok("execute_procedure", {{"client", "velmaris"}, {"procedure", {{"type", "PublicKey"}, {"payload", {{"type", "Ed25519"}, {"privateKey", {{"vault", "keys"}, {"record", "seed"}}}}}}}}),
            bytes(std::string(reinterpret_cast<char*>(seed_pk), 32)));
  // Saving accepts this length; the 3 bytes are refused only when a procedure uses them as a key.
  ok("save_secret", {{"client", "velmaris"}, {"vault", "keys"}, {"recordPath", "short"}, {"secret", bytes("abc")}});
  EXPECT_NE(err("execute_procedure", {{"client", "velmaris"}, {"procedure", {{"type", "PublicKey"}, {"payload", {{"type", "Ed25519"}, {"privateKey", {{"vault", "keys"}, {"record", "short"}}}}}}}}).find("n'est pas une clé Ed25519"), std::string::npos);
  EXPECT_NE(err("execute_procedure", {{"client", "velmaris"}, {"procedure", {{"type", "PublicKey"}, {"payload", {{"type", "Ed25519"}, {"privateKey", {{"vault", "keys"}, {"record", "none"}}}}}}}}).find("secret introuvable"), std::string::npos);
  EXPECT_NE(err("execute_procedure", {{"client", "velmaris"}, {"procedure", {{"type", "BIP39Generate"}, {"payload", Json::object()}}}}).find("procédure inconnue"), std::string::npos);
  // GenerateKey is a known procedure and only the key type is not handled, so the message differs
  // from the one above.
  EXPECT_NE(err("execute_procedure", {{"client", "velmaris"}, {"procedure", {{"type", "GenerateKey"}, {"payload", {{"type", "X25519"}, {"output", at}}}}}}).find("non pris en charge"), std::string::npos);
  EXPECT_NE(err("execute_procedure", {{"client", "velmaris"}, {"procedure", "GenerateKey"}}).find("invalid args `procedure`"), std::string::npos);
}

TEST_F(Vault, BothWindowsReachTheVault) {
  Answer a = call(app, "plugin:vault|initialize", {{"snapshotPath", snapshot}, {"password", "pw"}},
                  CallOrigin{"splashscreen", true});
  EXPECT_TRUE(a.ok) << a.value.dump();
  // The arguments are the same; the origin, now with false in its second field, gets the call
  // refused, in the permission check's wording and not the vault's.
  Answer refused = call(app, "plugin:vault|initialize", {{"snapshotPath", snapshot}, {"password", "pw"}},
                        CallOrigin{"main", false});
  EXPECT_EQ(refused.value, Json("Command plugin:vault|initialize not allowed by ACL"));
}

}  // namespace
