// Safe replacement of files: a write that fails midway leaves the old content whole and no
// temporary file, and a write through a symbolic link replaces the target, keeping its mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "host_test_support.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/plugins.hpp"

using namespace vm::host;
using vm::Json;
namespace fs = std::filesystem;

namespace {

class AtomicWrite : public vm::host::testing::AppFolders {};

TEST_F(AtomicWrite, AWriteFailingMidwayKeepsTheOldFileWhole) {
  const std::string file = paths.data + "/settings.json";
  write(file, "old content");
  GTEST_FLAG_SET(death_test_style, "fast");
  // The failure is injected by the file-size limit: the new content cannot be written past
  // 4 KiB (EFBIG), as a full disk would stop it.
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
          write_file_atomic(file, std::string(1 << 20, 'x'));
        } catch (const std::system_error& e) {
          std::_Exit(e.code().value() == EFBIG ? 0 : 2);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read(file), "old content");
  for (const auto& e : fs::directory_iterator(paths.data))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "left behind: " << e.path();
}

TEST_F(AtomicWrite, AWriteThroughALinkReplacesTheTargetAndKeepsItsMode) {
  const std::string target = paths.data + "/real.txt";
  const std::string link = paths.data + "/link.txt";
  write(target, "v1");
  ::chmod(target.c_str(), 0640);
  fs::create_symlink(target, link);
  AppContext app;
  register_host_plugins(app);
  Answer a = vm::host::testing::call(app, "plugin:fs|write_text_file", {{"path", link}, {"data", "v2"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "v2");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A sibling that a killed write left behind, for `path`, with the given writer id.
std::string leftover(const std::string& path, const std::string& pid, int n = 7) {
  std::string tmp = temporary_sibling(path);
  return tmp.substr(0, tmp.rfind(".tmp-") + 5) + pid + "-" + std::to_string(n);
}

TEST_F(AtomicWrite, SiblingsOfGoneWritersAreRemovedAtTheNextWrite) {
  const std::string file = paths.data + "/settings.json";
  const std::string other = paths.data + "/other.json";
  const std::string mine = std::to_string(::getpid());
  // No process can have this id (ids stay under 2^22).
  const std::string dead = leftover(file, "2147483646");
  const std::string live = leftover(file, mine);         // a write of this process, under way
  const std::string reused = leftover(file, mine, 8);    // same id, written before this process began
  const std::string of_other = leftover(other, "2147483646");
  for (const auto& f : {dead, live, reused, of_other}) write(f, "partial");
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001
  ASSERT_EQ(::utimensat(AT_FDCWD, reused.c_str(), old_times, 0), 0);
  const std::string not_ours = paths.data + "/.settings.json.tmp-notes";
  write(not_ours, "kept");

  write_file_atomic(file, "new");
  EXPECT_EQ(read(file), "new");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(of_other));  // swept at the next write of other.json
  EXPECT_TRUE(fs::exists(not_ours));
}

// NAME_MAX is 255 bytes: the sibling of a name near it is shortened, never longer than that.
TEST_F(AtomicWrite, NamesUpTo255BytesCanBeWritten) {
  for (size_t len : {200u, 230u, 252u, 255u}) {
    std::string name(len - 5, 'n');
    name += ".json";
    const std::string file = paths.data + "/" + name;
    const std::string tmp = temporary_sibling(file);
    EXPECT_LE(fs::path(tmp).filename().string().size() + 8, 255u) << len;
    EXPECT_NE(temporary_sibling(file), tmp);
    write_file_atomic(file, "content");
    EXPECT_EQ(read(file), "content") << len;
    const std::string stale = leftover(file, "2147483646");
    write(stale, "partial");
    write_file_atomic(file, "again");
    EXPECT_FALSE(fs::exists(stale)) << len;
  }
  // Two long names that share their head get siblings of their own.
  std::string head(240, 'h');
  EXPECT_NE(leftover(paths.data + "/" + head + "a", "1"), leftover(paths.data + "/" + head + "b", "1"));
  // A multi-byte character is never cut in two.
  std::string accents;
  while (accents.size() < 250) accents += "é";
  std::string sibling = fs::path(temporary_sibling(paths.data + "/" + accents)).filename().string();
  EXPECT_TRUE(vm::is_valid_utf8(sibling));
  for (const auto& e : fs::directory_iterator(paths.data))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "left behind: " << e.path();
}

}  // namespace
