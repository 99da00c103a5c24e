// Safe replacement of files: a write that fails midway leaves the old content whole and no
// temporary file, and a write through a symbolic link replaces the target, keeping its mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "host_test_support.hpp"
#include "velmaris/host/atomic_file.hpp"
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

}  // namespace
