/*
 * Deletes engine folders in two ways: a sweep that spares the names it is given, and a start-up
 * purge that removes whole folders and reports each result. The two are kept apart by the purge
 * gate: run_startup_purge closes it before its thread exists, the thread opens it at the end, and
 * cleanup_orphans waits for it before listing anything. The sweep judges entries by their own
 * type, so a link to a folder is not swept.
 */
#include "engines/local_separation/gc.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "engines/downloads/engine_dirs.hpp"
#include "engines/local_separation/files.hpp"
#include "engines/local_separation/install_locks.hpp"
#include "engines/local_separation/manifest.hpp"
#include "engines/local_separation/runtime.hpp"
#include "velmaris/base/detached_thread.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::local_separation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPurgeTarget = "velmaris_lib::local_separation::purge";

struct DirCloser {
  DIR* d;
  ~DirCloser() {
    if (d) ::closedir(d);
  }
};

// The entry's own type (links not followed); false when it cannot be read.
bool own_type_is_dir(const std::string& parent, const dirent* e) {
  // Some file systems do not fill in d_type and answer DT_UNKNOWN; only then is the extra lstat
  // needed.
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st {};
  return ::lstat((parent + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_dot(const char* name) { return std::string_view(name) == "." || std::string_view(name) == ".."; }

}  // namespace

uint32_t gc_models_in(const std::string& folder, const std::vector<std::string>& keep) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return 0;
  // With nothing to keep, every sub-folder would count as an orphan, so an empty list is refused
  // rather than obeyed.
  if (keep.empty()) {
    std::cerr << "[local-sep] gc: empty keep-list \xE2\x80\x94 refusing to delete\n";
    return 0;
  }
  DirCloser dir{::opendir(folder.c_str())};
  if (!dir.d) throw LocalSepError("readdir: " + os_error_text(errno));
  uint32_t count = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
    const dirent* e = ::readdir(dir.d);
    if (!e) {
      if (errno) throw LocalSepError("entry: " + os_error_text(errno));
      break;
    }
    if (is_dot(e->d_name) || !own_type_is_dir(folder, e)) continue;
    // The comparison uses the UTF-8 form because the keep-list is text, while the deletion below
    // uses the raw bytes of the name, which are what the file system knows.
    const std::string name = lossy_utf8(e->d_name);
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    remove_tree_quietly(folder + "/" + e->d_name);
    ++count;
  }
  return count;
}

uint64_t dir_size(const std::string& folder) {
  DirCloser dir{::opendir(folder.c_str())};
  if (!dir.d) return 0;
  uint64_t total = 0;
  while (const dirent* e = ::readdir(dir.d)) {
    if (is_dot(e->d_name)) continue;
    const std::string path = folder + "/" + e->d_name;
    struct stat st {};
    // An entry that vanished or cannot be examined counts as zero instead of ending the sum.
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Sums file lengths, not disk blocks; a link adds its own length, and folders add only what
    // they contain.
    total += S_ISDIR(st.st_mode) ? dir_size(path) : static_cast<uint64_t>(st.st_size);
  }
  return total;
}

uint32_t cleanup_orphans(const std::vector<std::string>& keep) {
  // Must come first, or the sweep would list folders that the purge is still deleting.
  wait_for_purge();
  uint32_t count = gc_models_in(downloads::models_dir(), keep);
  count += gc_models_in(downloads::runtime_dir() + "/engines", keep);
  const std::string root = downloads::runtime_dir() + "/" + kRuntimeFolder;
  DirCloser dir{::opendir(root.c_str())};
  // Runtime versions are judged against kRuntimeVersion alone, so an empty keep-list does not stop
  // this part. A root that cannot be opened is passed over.
  if (dir.d) {
    while (const dirent* e = ::readdir(dir.d)) {
      if (is_dot(e->d_name) || !own_type_is_dir(root, e) || std::string_view(e->d_name) == kRuntimeVersion) continue;
      remove_tree_quietly(root + "/" + e->d_name);
      ++count;
    }
  }
  return count;
}

PurgeReport purge_local_sep_assets(const std::string& runtime_folder) {
  PurgeReport report;
  for (const std::string& target : {runtime_folder + "/models/separation", runtime_folder + "/engines",
                                    runtime_folder + "/" + kRuntimeFolder}) {
    if (!is_directory(target)) continue;
    // Measured before the deletion, since nothing is left to measure afterwards.
    const uint64_t size = dir_size(target);
    std::error_code ec;
    // The error_code form does not throw on a system error, so a target that fails is reported and
    // the remaining ones are still tried.
    fs::remove_all(target, ec);
    if (ec) report.failures.push_back(target + ": " + os_error_text(ec.value()));
    else report.removed.emplace_back(target, size);
  }
  const std::string models = runtime_folder + "/models";
  if (is_directory(models)) {
    std::error_code ec;
    fs::remove(models, ec);  // only when empty
  }
  return report;
}

std::string gigabytes_text(uint64_t bytes) {
  char buf[48];
  // Decimal gigabytes, not powers of two: 1,073,741,824 bytes gives "1.07".
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / 1e9);
  return buf;
}

void run_startup_purge() {
  std::string data;
  try {
    data = host::app_data_dir();
  } catch (const std::exception& e) {
    log_warn(kPurgeTarget, std::string("[local-sep] purge impossible (app_data_dir): ") + e.what());
    return;
  }
  const std::string runtime = data + "/runtime";
  if (!is_directory(runtime)) return;
  // Closed here rather than in the thread: a command arriving before the thread first runs would
  // otherwise pass the gate and use folders about to go.
  purge_gate_close();
  try {
    spawn_detached("local-sep-purge", [runtime] {
      PurgeReport report;
      // An exception leaving this lambda would skip purge_gate_open, so it is turned into one more
      // failure in the report.
      try {
        report = purge_local_sep_assets(runtime);
      } catch (const std::exception& e) {
        report.failures.push_back(runtime + ": " + e.what());
      }
      for (const auto& [path, size] : report.removed)
        log_info(kPurgeTarget, "[local-sep] purge: " + path + " supprimé (" + gigabytes_text(size) + " Go)");
      for (const auto& failure : report.failures) log_warn(kPurgeTarget, "[local-sep] purge: échec " + failure);
      purge_gate_open();
    });
  } catch (const std::system_error& e) {
    // No thread will open the gate in this case; left closed, it would block each later
    // wait_for_purge forever.
    purge_gate_open();
    log_warn(kPurgeTarget, "[local-sep] purge: thread non démarré: " + os_error_text(e.code().value()));
  }
}

}  // namespace vm::local_separation
