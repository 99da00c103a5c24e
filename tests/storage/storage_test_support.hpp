// Fixtures of the storage tests: a scratch folder with the XDG variables pointed into it, file
// helpers and a recorder of emitted events.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_registry.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/events.hpp"

namespace vm::test {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces existing content, so tests can write any path under
// the scratch folder without preparing it.
inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Use present()
// to tell the two apart.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool present(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present. With the error
  // code, a path that cannot be examined counts as absent instead of throwing.
  return fs::exists(fs::symlink_status(p, ec));
}

// A scratch folder holding data/, config/, cache/ and tmp/, with XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and TMPDIR pointed there for the test's lifetime.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder is looked up before TMPDIR is redirected below. TearDown restores the
    // variable, so the next test's folder is not nested in this one.
    std::string tmpl = (fs::temp_directory_path() / "velmaris-storage-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* d : {"share", "config", "cache", "tmp"}) fs::create_directories(root_ / d);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
      const char* old = std::getenv(v);
      // An unset variable is stored as nullopt, distinct from one set to an empty string, so
      // TearDown can restore either state exactly.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // The sink captures this fixture and may be called from worker threads, hence the lock.
    vm::set_log_sink([this](vm::LogLevel level, std::string_view, std::string_view message) {
      std::lock_guard<std::mutex> l(log_mutex_);
      log_.push_back({level, std::string(message)});
    });
  }
  void TearDown() override {
    // Detached first, because the sink uses members that go away with the fixture.
    vm::set_log_sink(nullptr);
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    // Clean-up reports errors through this code and does not throw. The iterator enters a folder
    // only on the next increment, after the loop body has given the owner access, so a locked
    // folder can still be walked and then removed.
    std::error_code ec;
    // Undo permission changes some tests make before removing everything.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  // These helpers only build paths and create nothing, so tests can use them to check that a
  // folder is absent.
  fs::path data() const { return root_ / "share" / "app.velmaris"; }
  fs::path config() const { return root_ / "config" / "app.velmaris"; }
  fs::path cache() const { return root_ / "cache" / "app.velmaris"; }
  // The same three roots with a different application folder name.
  fs::path old_data() const { return root_ / "share" / "fr.trelvo.velmaris"; }
  fs::path old_config() const { return root_ / "config" / "fr.trelvo.velmaris"; }
  fs::path old_cache() const { return root_ / "cache" / "fr.trelvo.velmaris"; }
  const fs::path& root() const { return root_; }

  // Returns a copy of the messages without their levels, so callers can go through it while
  // logging continues.
  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> l(log_mutex_);
    std::vector<std::string> out;
    for (auto& [level, m] : log_) out.push_back(m);
    return out;
  }
  // log_lines takes the mutex itself and the mutex is not recursive, so it must not be held here.
  size_t log_count_starting(const std::string& prefix) {
    size_t n = 0;
    for (auto& l : log_lines())
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }

 private:
  fs::path root_;
  // Variable names with their values from before SetUp, put back in TearDown.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::mutex log_mutex_;
  std::vector<std::pair<vm::LogLevel, std::string>> log_;
};

// Every command of the application on a runtime of its own, called as the main window's pages
// call them. Made once the XDG folders point into the test's scratch folder.
class AppCommands {
 public:
  explicit AppCommands(unsigned workers = 2, unsigned blocking = 2) : app_(workers, blocking) {
    vm::register_all_commands(app_);
  }
  std::future<host::Answer> start(const std::string& name, Json args) {
    // The answer may arrive on another thread after start has returned, so the callback shares
    // ownership of the promise. A promise cannot be copied, and the shared pointer also keeps the
    // callback copyable. Each command must answer once: a second set_value would throw.
    auto p = std::make_shared<std::promise<host::Answer>>();
    auto f = p->get_future();
    host::dispatch(app_, name, std::move(args), {}, "main", [p](host::Answer a) { p->set_value(std::move(a)); });
    return f;
  }
  // Blocks until the command answers, so one that never does hangs the test.
  host::Answer call(const std::string& name, Json args) { return start(name, std::move(args)).get(); }
  host::AppContext& app() { return app_; }

 private:
  host::AppContext app_;
};

// Every event emitted on the bus, in order.
class EventRecorder {
 public:
  // Holds a reference, so the bus must outlive the recorder.
  explicit EventRecorder(host::EventBus& bus) : bus_(bus) {
    id_ = bus_.add_sink([this](const host::Event& e) {
      std::lock_guard<std::mutex> l(mutex_);
      events_.push_back(e);
    });
  }
  // Unregisters before the mutex and the list are destroyed, since the sink uses both.
  ~EventRecorder() { bus_.remove_sink(id_); }
  // Copies under the lock, so the result stays stable while further events arrive.
  std::vector<host::Event> events() {
    std::lock_guard<std::mutex> l(mutex_);
    return events_;
  }

 private:
  host::EventBus& bus_;
  int id_;
  std::mutex mutex_;
  std::vector<host::Event> events_;
};

}  // namespace vm::test
