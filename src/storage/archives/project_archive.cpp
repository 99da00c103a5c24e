/*
 * Moves archive data in fixed-size chunks and reports how far it got. The copy loop knows nothing
 * of files or ZIP: its two callbacks supply and consume bytes, and base places one entry's bytes
 * within the whole run. Reports are best effort, while errors from the callbacks end the copy.
 */
#include "storage/archives/project_archive.hpp"

#include <chrono>
#include <memory>

#include "storage/archives/archive_io.hpp"

namespace vm::archives {

namespace {
constexpr size_t kChunk = 64 * 1024;
}  // namespace

void emit_progress(host::EventBus& events, const char* op, const char* phase, uint64_t current, uint64_t total) {
  Json payload = Json::object();
  payload["op"] = op;
  payload["phase"] = phase;
  payload["currentBytes"] = current;
  payload["totalBytes"] = total;
  try {
    events.emit(kArchiveProgressEvent, std::move(payload));
  } catch (...) {
    // A progress report that cannot be sent is not a failure of the archive.
  }
}

uint64_t copy_with_progress(const std::function<size_t(char*, size_t)>& read,
                            const std::function<void(const char*, size_t)>& write, host::EventBus& events,
                            const char* op, const char* phase, uint64_t base, uint64_t total) {
  using Clock = std::chrono::steady_clock;
  auto buf = std::make_unique<char[]>(kChunk);
  auto last = Clock::now();
  uint64_t copied = 0;
  for (;;) {
    size_t n = read(buf.get(), kChunk);
    // A read of 0 is the sole normal end, so a source must not return 0 while data remains.
    if (n == 0) return copied;
    write(buf.get(), n);
    copied += n;
    auto now = Clock::now();
    // last starts at the beginning of the copy, so a shorter copy emits nothing and callers send
    // their own start and end reports.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() >= 120) {
      emit_progress(events, op, phase, base + copied, total);
      last = now;
    }
  }
}

Json ExtractedArchive::to_json() const {
  Json out = Json::object();
  out["projectPath"] = project_path;
  out["videoPath"] = archive_io::null_or(video_path);
  out["stemsDir"] = archive_io::null_or(stems_dir);
  out["recordingsDir"] = archive_io::null_or(recordings_dir);
  return out;
}

}  // namespace vm::archives
