/*
 * Puts finished stem files in place and clears away unfinished ones. publish_stem_file flushes a
 * temporary and renames it over the final name; temporaries that never got that far are found by
 * suffix in the sweep, which looks exactly one folder level below the root. The start-up wrapper
 * logs an exception instead of letting it stop the application.
 */
#include "storage/stems/stem_temporaries.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "velmaris/base/text.hpp"
#include "velmaris/host/paths.hpp"

namespace fs = std::filesystem;

namespace vm::stems {

namespace {

bool is_stem_temporary(const std::string& name) {
  return name.ends_with(".wav.tmp") || name.ends_with(".wav.part");
}

}  // namespace

void publish_stem_file(const std::string& tmp, const std::string& final_path) {
  // O_NOFOLLOW makes the open fail when the temporary's name is a link, so nothing is published
  // through one.
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on incomplete contents.
    if (::fsync(fd) != 0) err = errno;
    ::close(fd);
  }
  if (err == 0 && ::rename(tmp.c_str(), final_path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("rename: " + os_error_text(err));
  }
}

size_t sweep_stem_temporaries(const std::string& stems_root) {
  size_t removed = 0;
  std::error_code ec;
  // A missing or unreadable root sets ec, so the loop never starts and the answer is 0.
  for (fs::directory_iterator projects(stems_root, ec), end; !ec && projects != end; projects.increment(ec)) {
    // Entries are judged by themselves: a link is neither followed nor removed.
    std::error_code kind;
    if (projects->symlink_status(kind).type() != fs::file_type::directory) continue;
    std::error_code inner;
    // An unreadable project folder ends only this inner loop; its separate error code lets the
    // outer one go on.
    for (fs::directory_iterator files(projects->path(), inner); !inner && files != end; files.increment(inner)) {
      const fs::path& p = files->path();
      if (!is_stem_temporary(p.filename().string()) || files->symlink_status(kind).type() != fs::file_type::regular) continue;
      if (::unlink(p.c_str()) == 0) {
        ++removed;
        std::fprintf(stderr, "[stems] stale temporary removed: %s\n", lossy_utf8(p.string()).c_str());
      }
    }
  }
  return removed;
}

void sweep_stem_temporaries_at_start() {
  try {
    sweep_stem_temporaries(host::app_data_dir() + "/media/stems");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[stems] sweep of stale temporaries skipped: %s\n", e.what());
  }
}

}  // namespace vm::stems
