// The media a project player may read: the per-player registry of local files behind opaque
// media keys, the application-wide probe cache (trusted while a file's size and modification
// time are unchanged; the probe itself is the caller's), and a small bounded parallel map.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "velmaris/audio/decode.hpp"
#include "velmaris/audio/result.hpp"

namespace vm::audio {

struct MediaInfo {
  double start = 0;             // seconds, as the container reports it
  std::vector<uint32_t> rates;  // Hz, one per audio stream in stream order
  std::vector<StreamFormat> formats;  // one per audio stream, as rates (may be missing)
  bool operator==(const MediaInfo&) const = default;
};

struct Stamp {
  uint64_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const Stamp&) const = default;
};

inline constexpr size_t kMaxRegisteredMedia = 4'096;
inline constexpr size_t kMaxCachedProbes = 8'192;
inline constexpr size_t kProbeWorkers = 6;

class MediaRegistry {
 public:
  explicit MediaRegistry(std::string session) : session_(std::move(session)) {}
  Result<std::string> register_local(std::string_view session, const std::filesystem::path& path);
  Result<std::filesystem::path> resolve_local(std::string_view session, std::string_view key) const;
  size_t size() const { return entries_.size(); }
  const std::string& session() const { return session_; }

 private:
  std::string session_;
  std::unordered_map<std::string, std::filesystem::path> entries_;
};

using Probe = std::function<Result<MediaInfo>(const std::filesystem::path&)>;

class MediaInfoCache {
 public:
  static std::shared_ptr<MediaInfoCache> create_default() { return std::make_shared<MediaInfoCache>(); }
  // One result per path, in order; misses go through `probe` (at most 6 at once, lock released).
  std::vector<Result<MediaInfo>> resolve(const std::vector<std::filesystem::path>& paths, const Probe& probe);
  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  // For tests: fills the map with entries that no path will hit.
  void fill_for_test(size_t n);

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::pair<Stamp, MediaInfo>> entries_;
};

namespace media {

std::optional<Stamp> stamp(const std::filesystem::path& path);

// Calls work once per item on up to `workers` scoped threads; results in item order.
template <class T, class Work>
auto parallel(const std::vector<T>& items, size_t workers, const Work& work)
    -> std::vector<decltype(work(items.front()))> {
  using R = decltype(work(items.front()));
  std::vector<std::optional<R>> slots(items.size());
  std::vector<std::mutex> locks(items.size());
  std::atomic<size_t> next{0};
  const size_t threads = items.empty() ? 0 : std::min(items.size(), std::max<size_t>(workers, 1));
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (;;) {
          const size_t i = next.fetch_add(1);
          if (i >= items.size()) return;
          R r = work(items[i]);
          std::lock_guard lock(locks[i]);
          slots[i].emplace(std::move(r));
        }
      });
  }
  std::vector<R> out;
  out.reserve(items.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace media
}  // namespace vm::audio
