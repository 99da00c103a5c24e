// Which system Wayland client library the AppImage start-up preloads, and when it re-executes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "shell/linux_startup/appimage_wayland.hpp"

namespace vm::linux_startup {
namespace {

namespace fs = std::filesystem;

// When this test program is the re-executed process, it writes what it received (LD_PRELOAD,
// the marker and its raw arguments) to the file the test named, and stops before any test runs.
const bool kReexecProbe = [] {
  const char* out = std::getenv("VM_APPIMAGE_PROBE_OUT");
  const char* marker = std::getenv("VELMARIS_APPIMAGE_WAYLAND_REEXEC");
  // Both variables are required: the test sets the output path itself, while the marker comes from
  // the re-execution. An ordinary test run lacks them and goes on to its tests.
  if (!out || !marker) return false;
  // The kernel ends each argument in this file with a NUL, so it is read as raw bytes and
  // arguments holding spaces or invalid UTF-8 stay distinguishable.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(cmdline)), {});
  const char* preload = std::getenv("LD_PRELOAD");
  // The stream is a temporary, closed at the end of this statement. That matters because _Exit
  // runs no destructors and would lose buffered output. A "-" records that LD_PRELOAD was unset,
  // as opposed to empty.
  std::ofstream(out, std::ios::binary) << (preload ? preload : "-") << "\n" << marker << "\n" << args;
  std::_Exit(0);
  return true;
}();

// The first 20 bytes of an ELF file: class, data, version, type and machine as given.
std::string elf_header(unsigned char cls = 2, unsigned char data = 1, unsigned char version = 1, uint16_t type = 3,
                       uint16_t machine = 62) {
  std::string h(64, '\0');  // a little more than the header test reads
  h[0] = 0x7F;
  h[1] = 'E';
  h[2] = 'L';
  h[3] = 'F';
  h[4] = static_cast<char>(cls);
  h[5] = static_cast<char>(data);
  h[6] = static_cast<char>(version);
  // Type and machine are stored low byte first: machine 183 is 0x00B7, giving 0xB7 at offset 18
  // and 0 at offset 19.
  h[16] = static_cast<char>(type & 0xff);
  h[17] = static_cast<char>(type >> 8);
  h[18] = static_cast<char>(machine & 0xff);
  h[19] = static_cast<char>(machine >> 8);
  return h;
}

class Candidates : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/vm-appimage-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  // Writing to an existing name truncates it, so the header cases can share lib.so: the 20-byte
  // case leaves nothing of the 64 bytes before it. The file is closed before the path is returned.
  std::string file(const std::string& name, const std::string& content) {
    const std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string dir;
};

TEST_F(Candidates, HeaderTestAcceptsOnlyX8664SharedObjects) {
  struct Case {
    std::string name;
    std::string content;
    bool ok;
  };
  // Rows that alter a header field change one and keep the accepted defaults for the rest, so a
  // wrong result points at that field. The machine number ends at offset 19, which is why 20 bytes
  // suffice and 19 do not. "\x7f" is a separate literal because the E after it would be read as
  // another hex digit.
  const std::vector<Case> cases = {
      {"x86-64 shared object", elf_header(), true},
      {"exactly 20 bytes", elf_header().substr(0, 20), true},
      {"19 bytes", elf_header().substr(0, 19), false},
      {"32-bit", elf_header(1), false},
      {"big-endian", elf_header(2, 2), false},
      {"ELF version 0", elf_header(2, 1, 0), false},
      {"executable", elf_header(2, 1, 1, 2), false},
      {"aarch64", elf_header(2, 1, 1, 3, 183), false},
      {"i386 machine", elf_header(2, 1, 1, 3, 3), false},
      {"not ELF", "\x7f" "ELG" + elf_header().substr(4), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_x86_64_shared_object(file("lib.so", c.content)), c.ok) << c.name;
  EXPECT_FALSE(is_x86_64_shared_object(dir + "/missing.so"));
  EXPECT_FALSE(is_x86_64_shared_object(dir));  // a folder cannot be read
  // Symbolic links are followed.
  const std::string target = file("real.so.0.22", elf_header());
  // A .so.0 name is commonly a link to the fully versioned file, so refusing links would rule out
  // ordinary installations.
  fs::create_symlink(target, dir + "/link.so.0");
  EXPECT_TRUE(is_x86_64_shared_object(dir + "/link.so.0"));
}

TEST_F(Candidates, FirstPassingCandidateWins) {
  const std::string missing = dir + "/missing.so";
  const std::string lib32 = file("lib32.so", elf_header(1));
  const std::string good = file("lib64.so", elf_header());
  const std::string other = file("other.so", elf_header());
  // Position in the list decides between files that pass: good wins here after two rejected
  // entries, yet loses below when other stands before it.
  EXPECT_EQ(choose_wayland_library({missing, lib32, good, other}), good);
  EXPECT_EQ(choose_wayland_library({other, good}), other);
  EXPECT_EQ(choose_wayland_library({missing, lib32}), std::nullopt);
  EXPECT_EQ(choose_wayland_library({}), std::nullopt);
}

TEST(AppImageCandidates, SystemLocationsInOrder) {
  // The order is part of the contract, since choose_wayland_library returns the first entry that
  // passes.
  EXPECT_EQ(wayland_client_candidates(), (std::vector<std::string>{
                                             "/usr/lib/x86_64-linux-gnu/libwayland-client.so.0",
                                             "/usr/lib64/libwayland-client.so.0",
                                             "/usr/lib/libwayland-client.so.0",
                                             "/lib64/libwayland-client.so.0",
                                             "/lib/libwayland-client.so.0",
                                         }));
}

// Saves and clears the variables in kNames before each test and puts them back afterwards, so a
// test run started from an AppImage or with a preload gives the same results.
class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // The optional keeps unset apart from empty, so TearDown restores an empty variable as empty
      // and removes one that was not there.
      saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
  }
  void TearDown() override {
    for (auto& [n, v] : saved) v ? (void)::setenv(n.c_str(), v->c_str(), 1) : (void)::unsetenv(n.c_str());
  }
  static constexpr const char* kNames[] = {"APPIMAGE", "LD_PRELOAD", "VELMARIS_APPIMAGE_WAYLAND_REEXEC"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Environment, ReexecutionOnlyFromAnAppImageWithoutPreloadOrMarker) {
  struct Case {
    std::optional<std::string> appimage, preload, marker;
    bool wanted;
  };
  // For LD_PRELOAD and the marker, presence is what counts: an empty value still prevents
  // re-execution. An empty APPIMAGE, by contrast, is treated like a missing one.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"", std::nullopt, std::nullopt, false},
      {"/opt/Velmaris.AppImage", std::nullopt, std::nullopt, true},
      {"/opt/Velmaris.AppImage", "", std::nullopt, false},
      {"/opt/Velmaris.AppImage", "/usr/lib/libfoo.so", std::nullopt, false},
      {"/opt/Velmaris.AppImage", std::nullopt, "", false},
      {"/opt/Velmaris.AppImage", std::nullopt, "1", false},
  };
  for (const auto& c : cases) {
    // Without this, the LD_PRELOAD set by one row would still be there for the marker rows after
    // it, and they would pass for the wrong reason.
    for (const char* n : kNames) ::unsetenv(n);
    if (c.appimage) ::setenv("APPIMAGE", c.appimage->c_str(), 1);
    if (c.preload) ::setenv("LD_PRELOAD", c.preload->c_str(), 1);
    if (c.marker) ::setenv("VELMARIS_APPIMAGE_WAYLAND_REEXEC", c.marker->c_str(), 1);
    EXPECT_EQ(reexec_wanted(), c.wanted) << c.appimage.value_or("-") << " " << c.preload.value_or("-") << " "
                                         << c.marker.value_or("-");
  }
}

TEST_F(Environment, AnAppImageRunReexecutesWithTheSystemLibraryPreloaded) {
  const auto library = choose_wayland_library(wayland_client_candidates());
  if (!library) GTEST_SKIP() << "no system libwayland-client on this machine";
  char tmpl[] = "/tmp/vm-appimage-probe-XXXXXX";
  // Creates the file to reserve a unique name; the probe later reopens it by path and overwrites
  // it.
  const int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string out = tmpl;

  std::string arg0 = "velmaris", arg1 = "--flag", arg2 = "\xff\xfe not UTF-8";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  // The child sets its variables after the fork, so the parent's environment is untouched. If
  // prepare re-executes, this test program starts afresh in the child, the probe writes its report
  // during static initialisation and exits with 0.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("APPIMAGE", "/opt/Velmaris.AppImage", 1);
    ::setenv("VM_APPIMAGE_PROBE_OUT", out.c_str(), 1);
    prepare(3, argv);
    // Status 3 lets the parent tell a returning prepare from a probe that ran, and _Exit keeps the
    // forked copy from carrying on with the test run.
    std::_Exit(3);  // prepare returned: no re-execution
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(out, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), {});
  fs::remove(out);
  // The explicit length is needed because the text contains NULs: 8 + 1 for velmaris, 6 + 1 for
  // --flag, 12 + 1 for the last argument, 29 in total.
  EXPECT_EQ(got, *library + "\n1\n" + std::string("velmaris\0--flag\0\xff\xfe not UTF-8\0", 29));
}

TEST_F(Environment, PrepareOutsideAnAppImageReturns) {
  char arg0[] = "velmaris";
  char* argv[] = {arg0, nullptr};
  // Returning is itself the check: a successful re-execution would replace this process and
  // SUCCEED would not be reached. The fixture has already cleared APPIMAGE.
  prepare(1, argv);  // nothing to do: returns
  SUCCEED();
}

}  // namespace
}  // namespace vm::linux_startup
