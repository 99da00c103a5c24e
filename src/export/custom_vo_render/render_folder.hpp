// The folder of the custom voice-over renders: "velmaris-custom-vo" under the application cache
// folder, private to the user (0700), reached through a descriptor opened without following a
// link, so that nobody can plant a link there to make a render, a sweep or a discard write or
// delete elsewhere.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace vm::custom_vo {

inline constexpr const char* kRenderFolderName = "velmaris-custom-vo";

// <cache>/velmaris-custom-vo, as text; throws host::UnknownPathError.
std::string render_folder_path();

// The folder, opened (created 0700 with its parents when missing). Its last component must be
// a real folder of this user (a link is refused: ELOOP); its mode is brought back to 0700.
class RenderFolder {
 public:
  // Throws std::system_error.
  static RenderFolder open_or_create(const std::string& path);
  RenderFolder(RenderFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  RenderFolder(const RenderFolder&) = delete;
  RenderFolder& operator=(const RenderFolder&) = delete;
  RenderFolder& operator=(RenderFolder&&) = delete;
  ~RenderFolder();
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  RenderFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

struct RenderFile {
  std::string name;
  long long age_seconds;  // now − modification time (negative for a future time)
};

// Of the regular files listed, those ending in ".wav" (exactly, after a non-empty stem) and
// modified more than a day ago.
std::vector<std::string> stale_renders(const std::vector<RenderFile>& files);

// Deletes the folder's stale renders; links and other entries are left alone; silent.
void sweep_stale_renders(const RenderFolder& folder, std::chrono::system_clock::time_point now =
                                                          std::chrono::system_clock::now());

// Deletes one render named by its full path: its parent must be the render folder as written
// (compared by components, links not resolved) and its extension exactly "wav", else
// "Chemin refusé.". A missing file counts as deleted; other failures throw their system text.
void discard_render(const std::string& path, const std::string& folder_path);

}  // namespace vm::custom_vo
