/*
 * Hands out the separation work folder, deletes single files from it and sweeps its old entries.
 * Both removal functions get the folder from cache_dir, so it is created when missing, even by a
 * sweep. Failures surface as std::runtime_error with a prefix naming the step.
 */
#include "audio_jobs/audio_separation/work_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::audio_separation {

namespace fs = std::filesystem;

std::string cache_dir() {
  std::string root;
  try {
    root = host::app_cache_dir();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("app_cache_dir failed: ") + e.what());
  }
  const std::string dir = root + "/separation";
  try {
    storage::create_dirs(dir);
  } catch (const std::exception& e) {
    throw std::runtime_error("mkdir cache failed: " + storage::io_error_text(e));
  }
  return dir;
}

void delete_temp_separation_audio(const std::string& path) {
  struct stat st {};
  // c_str() stops at a NUL, so such a path would name another file than the string does. A failing
  // stat of whatever cause ends the call quietly.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return;
  std::error_code ec;
  const fs::path folder = fs::canonical(cache_dir(), ec);
  if (ec) throw std::runtime_error("canonicalize cache: " + os_error_text(ec.value()));
  const fs::path target = fs::canonical(path, ec);
  if (ec) throw std::runtime_error("canonicalize path: " + os_error_text(ec.value()));
  const std::string f = folder.string(), t = target.string();
  // The slash test keeps a shared prefix from passing: with the folder /c/separation,
  // /c/separation-old/a.wav matches the first 13 characters but has '-' next. The size test
  // excludes the folder itself.
  const bool inside = t.size() > f.size() && t.compare(0, f.size(), f) == 0 && t[f.size()] == '/';
  if (!inside) throw std::runtime_error("refused to delete outside cache: " + path);
  // Unlinks the resolved path, the one that was checked; given a link, it is the link's target
  // that goes.
  if (::unlink(t.c_str()) != 0) throw std::runtime_error("delete: " + os_error_text(errno));
}

uint32_t cleanup_separation_cache_orphans(std::chrono::system_clock::time_point now) {
  const std::string dir = cache_dir();
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw std::runtime_error("readdir: " + os_error_text(errno));
  // Closes the directory on the throwing paths below as well as on return.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const int64_t limit_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kWorkFileMaxAge).count();
  uint32_t count = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) throw std::runtime_error("readdir entry: " + os_error_text(errno));
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are not followed, so a link is judged by its own age.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw std::runtime_error("stat: " + os_error_text(errno));
    const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (mtime_ns > now_ns) continue;  // dated in the future: a clock change, not an old file
    // An entry of exactly 86,400 s stays; one nanosecond more and it goes.
    if (now_ns - mtime_ns <= limit_ns) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);  // a folder stays, yet is counted
    ++count;
  }
  return count;
}

}  // namespace vm::audio_separation
