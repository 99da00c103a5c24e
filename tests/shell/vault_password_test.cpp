// The vault password: the machine identifier files in order, the fallback, and stability.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "shell/vault_password/vault_password.hpp"

namespace vm::vault_password {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder and passes explicit file lists, so the results do not
// depend on the identifier files of the machine running it.
class MachineId : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/vm-machine-id-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    dbus = dir + "/dbus-machine-id";
    etc = dir + "/etc-machine-id";
  }
  void TearDown() override { fs::remove_all(dir); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read. Existing content is replaced.
  void write(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  std::string dir, dbus, etc;
};

TEST_F(MachineId, FilesInOrderThenTheFallback) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  write(etc, "fedcba9876543210fedcba9876543210\n");
  EXPECT_EQ(machine_identifier({dbus, etc}), "fedcba9876543210fedcba9876543210");  // first one unreadable
  // Both files now exist with different identifiers, so the answer can only come from their order
  // in the list.
  write(dbus, id + "\n");
  EXPECT_EQ(machine_identifier({dbus, etc}), id);
  fs::remove(dbus);
  fs::remove(etc);
  EXPECT_EQ(machine_identifier({dbus, etc}), "fr.trelvo.velmaris");
  EXPECT_EQ(machine_identifier({dir}), "fr.trelvo.velmaris");  // a folder is not an identifier
  EXPECT_EQ(machine_id_files(), (std::vector<std::string>{"/var/lib/dbus/machine-id", "/etc/machine-id"}));
}

TEST_F(MachineId, PasswordIsStablePerIdentifierAndDiffersAcrossMachines) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  write(dbus, id);
  const std::string plain = password_for(machine_identifier({dbus}));
  write(dbus, id + "\n");
  EXPECT_EQ(password_for(machine_identifier({dbus})), plain);  // a trailing line feed changes nothing
  // Spaces and a carriage return around the identifier must be trimmed too, on both sides.
  write(dbus, "  " + id + " \r\n");
  EXPECT_EQ(password_for(machine_identifier({dbus})), plain);
  EXPECT_EQ(password_for(id), plain);
  EXPECT_NE(password_for("fedcba9876543210fedcba9876543210"), plain);
  // The identifier is inside a fixed frame: the password grows with it, character for character.
  EXPECT_EQ(password_for(id + "x").size(), plain.size() + 1);
  EXPECT_NE(plain.find(id), std::string::npos);
  // With this 32-character identifier the password must have at least 49 characters.
  EXPECT_GT(plain.size(), id.size() + 16);
}

TEST(VaultPasswordCommand, AnswersTheSameTextAtEveryCall) {
  host::AppContext app;
  register_commands(app.commands());
  // `out` is read as soon as dispatch returns, so the command has to answer within that call. It
  // starts as not ok, so a missing answer fails the assertion below.
  auto call = [&app] {
    host::Answer out{false, nullptr};
    host::dispatch(app, "get_vault_password", Json(nullptr), {}, "main", [&](host::Answer a) { out = std::move(a); });
    return out;
  };
  const host::Answer a = call(), b = call();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.value, Json(password_for(machine_identifier())));
}

}  // namespace
}  // namespace vm::vault_password
