// Shared by the host tests: application folders redirected into a fresh temporary tree, and a
// blocking call helper.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::host::testing {

// XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, TMPDIR and HOME point into a temporary tree
// for the test's life. root/home is the user's own folder, root/outside a folder of nobody.
class AppFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vm-host-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Resolved once here, so that tests can compare against paths whose symbolic links have been
    // followed.
    root = std::filesystem::canonical(tmpl).string();
    home = root + "/home";
    outside = root + "/outside";
    for (const auto& d : {home, outside, root + "/data", root + "/config", root + "/cache", root + "/tmp"})
      std::filesystem::create_directories(d);
    save("XDG_DATA_HOME", root + "/data");
    save("XDG_CONFIG_HOME", root + "/config");
    save("XDG_CACHE_HOME", root + "/cache");
    save("TMPDIR", root + "/tmp");
    save("HOME", home);
    // Asked for only after the variables are redirected, so that the folders created next lie in
    // the temporary tree.
    paths = app_paths();
    for (const auto& d : {paths.data, paths.config, paths.cache, paths.log}) std::filesystem::create_directories(d);
  }
  void TearDown() override {
    // Undone newest first: if a test saves HOME a second time, the temporary value is put back
    // first and the user's original last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second.has_value())
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv can invalidate the pointer. An unset variable is kept
    // as nullopt, apart from an empty one, so teardown can unset it again.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  static void write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of the statement, so the content can be read back on
    // return.
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root, home, outside;
  AppPaths paths;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Blocks until the command answers, so the promise captured by reference is still alive when the
// callback sets it. A command that never answers hangs the test.
inline Answer call(AppContext& app, const std::string& name, Json args, const CallOrigin& origin = {"main", true}) {
  std::promise<Answer> p;
  auto f = p.get_future();
  dispatch(app, name, std::move(args), {}, origin, [&p](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

}  // namespace vm::host::testing
