/*
 * Polls the preview folder from a background thread and reports the newest image that FFmpeg has
 * finished. Each pass lists the folder, steps back one from the highest number and calls the
 * announcer, on the watcher thread. The guard owns the thread and the stop flag they share.
 */
#include "export/video_export/preview_watcher.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "engines/ffmpeg/text.hpp"
#include "velmaris/base/text.hpp"

namespace vm::video_export {

uint32_t highest_preview_frame(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  uint32_t highest = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.size() < 6 || name.substr(0, 2) != "p-" || name.substr(name.size() - 4) != ".jpg") continue;
    if (!is_valid_utf8(name)) continue;
    // The six characters taken off are "p-" and ".jpg": "p-000012.jpg" leaves "000012", read as
    // 12.
    if (auto n = ffmpeg_text::parse_unsigned<uint32_t>(name.substr(2, name.size() - 6))) highest = std::max(highest, *n);
  }
  ::closedir(dir);
  return highest;
}

std::string preview_frame_path(const std::string& folder, uint32_t index) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "p-%06u.jpg", index);
  return folder + "/" + buf;
}

void preview_pass(const std::string& folder, uint32_t& last, const PreviewAnnounce& announce) {
  const uint32_t m = highest_preview_frame(folder);
  // With 5 as the highest number, frame 4 is announced, and images skipped between two passes are
  // not. The first test also keeps m - 1 from wrapping at 0.
  if (m <= 1 || last >= m - 1) return;
  const std::string path = preview_frame_path(folder, m - 1);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  // Set only once the file is found, so a failed stat is tried again on the next pass.
  last = m - 1;
  announce(lossy_utf8(path), m - 1);
}

WatcherGuard& WatcherGuard::operator=(WatcherGuard&& other) noexcept {
  // Assigning over a joinable std::thread would terminate the program, so the old one is joined
  // first.
  stop();
  stop_ = std::move(other.stop_);
  thread_ = std::move(other.thread_);
  return *this;
}

// Can be called repeatedly; the join may wait out the rest of a 200 ms sleep.
void WatcherGuard::stop() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

WatcherGuard start_preview_watcher(std::string folder, std::shared_ptr<std::atomic<bool>> cancel,
                                   PreviewAnnounce announce) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([folder = std::move(folder), cancel, stop, announce = std::move(announce)] {
    uint32_t last = 0;
    try {
      while (!stop->load()) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        preview_pass(folder, last, announce);
      }
    } catch (...) {
      // a failed announcement ends the watcher, never the export
    }
  });
  return WatcherGuard(std::move(stop), std::move(thread));
}

}  // namespace vm::video_export
