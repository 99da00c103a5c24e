// The application folders: from the XDG variables or HOME, never from the file-system root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/host/paths.hpp"

namespace vm::host {
namespace {

// Changes environment variables and puts the old values back when it goes out of scope. The
// environment belongs to the whole process, so without this one case would leak into the next.
// Each table case below makes a fresh one, sets its variables, then compares what the folder
// functions give, with resolved turning their exceptions into text.
class SavedEnv {
 public:
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv; nullopt records that the variable was unset.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~SavedEnv() {
    // Goes backwards so that a variable set several times, like TMPDIR in the last test, ends with
    // its first saved value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Turns UnknownPathError into "error: ..." text, so that a table row can expect a folder or a
// failure in the same column. Other exceptions pass through and fail the test.
std::string resolved(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const UnknownPathError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(AppPaths, FoldersComeFromXdgOrHomeAndOtherwiseErr) {
  const std::string unknown = "error: unknown path";
  struct Case {
    std::optional<std::string> home, data, config, cache;
    std::string want_data, want_config, want_cache;
  } cases[] = {
      {"/home/ana", std::nullopt, std::nullopt, std::nullopt, "/home/ana/.local/share/app.velmaris",
       "/home/ana/.config/app.velmaris", "/home/ana/.cache/app.velmaris"},
      {"/home/ana/", "/x/data/", "/x/config", "/x/cache", "/x/data/app.velmaris", "/x/config/app.velmaris",
       "/x/cache/app.velmaris"},
      // Without HOME: only folders with an absolute XDG variable resolve.
      {std::nullopt, "/x/data", std::nullopt, std::nullopt, "/x/data/app.velmaris", unknown, unknown},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, unknown, unknown, unknown},
      // Relative values and the root itself count as unset.
      {"", "relative/data", "/", std::nullopt, unknown, unknown, unknown},
      {"/", std::nullopt, std::nullopt, std::nullopt, unknown, unknown, unknown},
      {"home/ana", std::nullopt, std::nullopt, std::nullopt, unknown, unknown, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("<unset>"));
    SavedEnv env;
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.data);
    env.set("XDG_CONFIG_HOME", c.config);
    env.set("XDG_CACHE_HOME", c.cache);
    EXPECT_EQ(resolved(app_data_dir), c.want_data);
    EXPECT_EQ(resolved(app_local_data_dir), c.want_data);
    // The logs live under the data folder, so they fail whenever it does.
    EXPECT_EQ(resolved(app_log_dir), c.want_data == unknown ? unknown : c.want_data + "/logs");
    EXPECT_EQ(resolved(app_config_dir), c.want_config);
    EXPECT_EQ(resolved(app_cache_dir), c.want_cache);
    // app_paths gives all three folders or throws: with only /x/data set, data resolves alone but
    // app_paths still fails.
    const bool all = c.want_data != unknown && c.want_config != unknown && c.want_cache != unknown;
    if (all) {
      const AppPaths p = app_paths();
      EXPECT_EQ(p.data, c.want_data);
      EXPECT_EQ(p.config, c.want_config);
      EXPECT_EQ(p.cache, c.want_cache);
    } else {
      EXPECT_THROW(app_paths(), UnknownPathError);
    }
  }
}

TEST(AppPaths, TemporaryFolderAlwaysResolves) {
  SavedEnv env;
  env.set("HOME", std::nullopt);
  env.set("TMPDIR", std::nullopt);
  EXPECT_EQ(app_temp_dir(), "/tmp");
  env.set("TMPDIR", "/var/tmp/x/");
  // The trailing slash is dropped; below, a relative value falls back to /tmp.
  EXPECT_EQ(app_temp_dir(), "/var/tmp/x");
  env.set("TMPDIR", "relative");
  EXPECT_EQ(app_temp_dir(), "/tmp");
}

}  // namespace
}  // namespace vm::host
