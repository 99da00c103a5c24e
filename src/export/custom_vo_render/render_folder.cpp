/*
 * Manages the folder that holds finished renders: opens it as a private directory, removes old
 * files from it and deletes one on request. open_or_create yields an object that owns the
 * descriptor, and the sweep lists and deletes relative to that descriptor, so a later change of
 * the path does not redirect it. discard_render starts from a path instead: it compares the parent
 * with the folder, opens the folder itself and unlinks by bare name.
 */
#include "export/custom_vo_render/render_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "velmaris/host/paths.hpp"

namespace vm::custom_vo {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

// A file named just ".wav" has an empty extension and does not match, nor does "a.WAV".
bool has_wav_extension(const std::string& name) { return fs::path(name).extension() == ".wav"; }

}  // namespace

std::string render_folder_path() { return host::app_cache_dir() + "/" + kRenderFolderName; }

RenderFolder RenderFolder::open_or_create(const std::string& path) {
  const fs::path p(path);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) throw std::system_error(ec);
  // An existing entry is accepted here because the open and the owner check below decide whether
  // it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw_errno(errno);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_errno(errno);
  // The object takes over the descriptor before the checks, so a throw below still closes it.
  RenderFolder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno(errno);
  if (st.st_uid != ::geteuid()) throw_errno(EPERM);
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) throw_errno(errno);
  return folder;
}

RenderFolder::~RenderFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> stale_renders(const std::vector<RenderFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files)
    if (has_wav_extension(f.name) && f.age_seconds > 86'400) out.push_back(f.name);
  return out;
}

void sweep_stale_renders(const RenderFolder& folder, std::chrono::system_clock::time_point now) {
  // The directory stream takes over and closes the descriptor it is given, so it gets one of its
  // own and the folder's stays open.
  const int list_fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return;
  }
  const long long now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::vector<RenderFile> files;
  while (dirent* e = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(folder.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({e->d_name, now_s - static_cast<long long>(st.st_mtim.tv_sec)});
  }
  ::closedir(dir);
  for (const auto& name : stale_renders(files)) ::unlinkat(folder.fd(), name.c_str(), 0);
}

void discard_render(const std::string& path, const std::string& folder_path) {
  const fs::path p(path);
  const auto refused = [] { throw std::runtime_error("Chemin refusé."); };
  if (!p.has_parent_path() || !p.has_filename() || p.parent_path().compare(fs::path(folder_path)) != 0) refused();
  const std::string name = p.filename().string();
  if (!has_wav_extension(name)) refused();
  const int fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;  // no folder, so no such file
    refused();                    // a link (or anything but a folder) in the folder's place
  }
  const int rc = ::unlinkat(fd, name.c_str(), 0);
  // Saved at once because close may change errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != ENOENT) throw std::system_error(err, std::generic_category());
}

}  // namespace vm::custom_vo
