// While the export encodes, FFmpeg writes one JPEG per second of output into the preview folder;
// a watcher thread looks there every 200 ms and announces the newest finished frame.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vm::video_export {

// The highest N among the folder's files "p-N.jpg" (N an unsigned 32-bit decimal, a leading "+"
// accepted); 0 when there is none or the folder cannot be listed.
uint32_t highest_preview_frame(const std::string& preview_folder);
// The path of frame `index`: "p-" + at least six digits + ".jpg".
std::string preview_frame_path(const std::string& preview_folder, uint32_t index);

using PreviewAnnounce = std::function<void(const std::string& path, uint32_t index)>;

// One pass: announces frame M − 1 when it is newer than `last` (frame M may still be being
// written) and its file can be read; updates `last`.
void preview_pass(const std::string& preview_folder, uint32_t& last, const PreviewAnnounce& announce);

// Owns the watcher thread: stops it and joins it when it goes.
class WatcherGuard {
 public:
  WatcherGuard() = default;
  WatcherGuard(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  WatcherGuard(WatcherGuard&&) = default;
  WatcherGuard& operator=(WatcherGuard&& other) noexcept;
  ~WatcherGuard() { stop(); }
  void stop();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// Starts the watcher; it also ends at its next pass once `cancel` is raised. Throws
// std::system_error when the thread cannot start.
WatcherGuard start_preview_watcher(std::string preview_folder, std::shared_ptr<std::atomic<bool>> cancel,
                                   PreviewAnnounce announce);

}  // namespace vm::video_export
