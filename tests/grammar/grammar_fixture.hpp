// Fixtures of the grammar tests: an application data folder of its own (XDG_DATA_HOME), the
// fake LanguageTool runtime laid out as an install or packed as the archive the download server
// offers, the fake's control file and its record.
#pragma once
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "download_server.hpp"
#include "engines/grammar/paths.hpp"

namespace vm::test {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), mode);
}

inline bool path_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The launcher of the fake runtime: records its arguments and pid ("launch ...", "pid ...", in the
// working folder's fake-record.log) and runs the system Java, kept small and quick to start.
inline std::string java_launcher_script() {
  return std::string("#!/bin/sh\necho \"launch $*\" >> fake-record.log\necho \"pid $$\" >> fake-record.log\nexec '") + VELMARIS_SYSTEM_JAVA +
         "' -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -Xss512k -Xmx64m \"$@\"\n";
}

inline std::string fake_server_jar() { return read_text(VELMARIS_FAKE_LT_JAR); }

// The runtime archive: jre/bin/java (0755) and lt/languagetool-server.jar.
inline std::string runtime_zip(bool with_java = true, bool with_jar = true) {
  std::vector<fakes::ZipEntry> entries;
  entries.push_back({"jre/", "", 040755});
  entries.push_back({"jre/bin/", "", 040755});
  if (with_java) entries.push_back({"jre/bin/java", java_launcher_script(), 0100755});
  entries.push_back({"lt/", "", 040755});
  if (with_jar) entries.push_back({"lt/languagetool-server.jar", fake_server_jar(), 0100644});
  return fakes::make_zip(entries);
}

// Whether `pid` is gone, or its main thread has ended.
inline bool process_ended(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// Waits for `done` (polled), failing the caller after `bound`.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class GrammarHome {
 public:
  GrammarHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmaris-grammar-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  }
  ~GrammarHome() {
    if (saved_)
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::permissions(lt(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  GrammarHome(const GrammarHome&) = delete;
  GrammarHome& operator=(const GrammarHome&) = delete;

  std::string grammar_root() const { return root_ + "/data/app.velmaris/runtime/grammar-lt"; }
  std::string variant() const { return grammar_root() + "/" + grammar::kRuntimeVersion + "/" + grammar::kVariant; }
  std::string lt() const { return variant() + "/lt"; }

  // The runtime as an install leaves it.
  void install(bool with_java = true, bool with_jar = true) const {
    std::filesystem::create_directories(variant() + "/jre/bin");
    std::filesystem::create_directories(lt());
    if (with_java) write_text(variant() + "/jre/bin/java", java_launcher_script(), 0755);
    if (with_jar) write_text(lt() + "/languagetool-server.jar", fake_server_jar());
  }

  void control(const std::string& properties) const { write_text(lt() + "/fake-control.properties", properties); }

  std::vector<std::string> record(const std::string& prefix = "") const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(lt() + "/fake-record.log"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
  }

 private:
  std::string root_;
  std::optional<std::string> saved_;
};

}  // namespace vm::test
