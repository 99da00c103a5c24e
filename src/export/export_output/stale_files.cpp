/*
 * Lists the temporary folder, then applies one of two rules to the names it recognises: a
 * publication record goes when its lock can be taken, a staged file when it is old enough. Entries
 * are opened, examined and removed relative to one folder descriptor, so they all concern the
 * folder that was listed.
 */
#include "export/export_output/stale_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace vm::export_output {

namespace {

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

bool is_staged_name(std::string_view name) {
  return starts_with(name, "velmaris-video-") || starts_with(name, "velmaris-audio-") ||
         starts_with(name, "velmaris-dubgraph-");
}

// The copy a dead publication was writing: only a hidden sibling of ours, a regular file.
bool remove_recorded_sibling(const std::string& sibling) {
  // The path was read from a record's content, so both its name and its type are checked before
  // anything is unlinked. lstat makes a link fail the type test.
  const std::string name = std::filesystem::path(sibling).filename().string();
  if (!starts_with(name, ".velmaris-video-") && !starts_with(name, ".velmaris-audio-")) return false;
  struct stat st {};
  if (::lstat(sibling.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlink(sibling.c_str()) == 0;
}

// A record whose lock can be taken belongs to no running publication.
unsigned sweep_publish_record(int dir, const std::string& name) {
  // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open from waiting on a FIFO that has no
  // writer.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  unsigned removed = 0;
  struct stat st {};
  // The size limit bounds the buffer below. LOCK_NB makes a lock held elsewhere fail at once,
  // leaving record and copy in place.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 8192 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::string sibling(static_cast<size_t>(st.st_size), '\0');
    const ssize_t n = ::pread(fd, sibling.data(), sibling.size(), 0);
    sibling.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (!sibling.empty() && remove_recorded_sibling(sibling)) ++removed;
    // The record goes even when its copy was already gone, so one record adds 0, 1 or 2 to the
    // count.
    if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
  }
  ::close(fd);
  return removed;
}

}  // namespace

std::string export_temp_folder() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : dir.string();
}

unsigned sweep_stale_export_files(const std::string& temp_folder, std::chrono::system_clock::time_point now) {
  const int dir = ::open(temp_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  // closedir closes the descriptor it was given; the duplicate keeps `dir` open for the calls that
  // follow.
  DIR* listing = ::fdopendir(::dup(dir));
  if (!listing) {
    ::close(dir);
    return 0;
  }
  // Names are copied out first because readdir may reuse its entry, and so that removals don't
  // disturb the listing.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing)) names.emplace_back(e->d_name);
  ::closedir(listing);

  const auto now_sec = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  unsigned removed = 0;
  for (const std::string& name : names) {
    if (starts_with(name, kPublishRecordPrefix)) {
      removed += sweep_publish_record(dir, name);
      continue;
    }
    if (!is_staged_name(name)) continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The limit is 86400 seconds: a file exactly that old stays. A modification time in the future
    // gives a negative age and also stays.
    if (now_sec - st.st_mtim.tv_sec <= std::chrono::seconds(kStaleExportAge).count()) continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
  }
  ::close(dir);
  return removed;
}

}  // namespace vm::export_output
