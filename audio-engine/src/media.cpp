/*
 * Hands out keys for local audio files and remembers what probing them found. The registry serves
 * one session and maps each key to a canonical path. The probe cache uses an entry only while the
 * file's size and modification time still match. It does its disk work and probing outside the
 * lock, taking the mutex once to read and once to store.
 */
#include "velmaris/audio/media.hpp"

#include "velmaris/audio/decode.hpp"

namespace vm::audio {

namespace fs = std::filesystem;

namespace {
constexpr const char* kOtherSession = "Ce média appartient à une autre session de projet.";
}

Result<std::string> MediaRegistry::register_local(std::string_view session, const fs::path& path) {
  if (session != session_) return AudioError{AudioErrorCode::MediaUnauthorized, kOtherSession};
  std::error_code ec;
  if (!path.is_absolute() || !fs::is_regular_file(path, ec))
    return AudioError{AudioErrorCode::DecodeFailed, "Le fichier audio local est introuvable."};
  // Canonical form makes two spellings of a path, or a symbolic link to the same file, share a
  // key.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return AudioError{AudioErrorCode::DecodeFailed, "Le fichier audio local est inaccessible."};
  for (const auto& [key, p] : entries_)
    if (p.compare(canonical) == 0) return key;
  // Checked after the search, so a file already registered still gets its key when the registry is
  // full.
  if (entries_.size() >= kMaxRegisteredMedia)
    return AudioError{AudioErrorCode::DecodeFailed, "Trop de médias préparés dans cette session."};
  std::string key = new_uuid_v4();
  entries_.emplace(key, canonical);
  return key;
}

Result<fs::path> MediaRegistry::resolve_local(std::string_view session, std::string_view key) const {
  if (session != session_) return AudioError{AudioErrorCode::MediaUnauthorized, kOtherSession};
  auto it = entries_.find(std::string(key));
  if (it == entries_.end())
    return AudioError{AudioErrorCode::MediaUnauthorized, "Ce média n’est plus autorisé pour cette session."};
  return it->second;
}

std::optional<Stamp> media::stamp(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::nullopt;
  (void)status;
  // A path that is not a regular file gets size 0, leaving the time alone to tell changes.
  const uint64_t size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return Stamp{size, modified};
}

std::vector<Result<MediaInfo>> MediaInfoCache::resolve(const std::vector<fs::path>& paths, const Probe& probe) {
  std::vector<std::optional<Stamp>> stamps;
  stamps.reserve(paths.size());
  // Stamped before probing: a file changed meanwhile is stored under its old stamp and misses next
  // time.
  for (const fs::path& p : paths) stamps.push_back(media::stamp(p));

  std::vector<std::optional<MediaInfo>> hits(paths.size());
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!stamps[i]) continue;
      auto it = entries_.find(paths[i]);
      if (it != entries_.end() && it->second.first == *stamps[i]) hits[i] = it->second.second;
    }
  }
  std::vector<size_t> misses;
  for (size_t i = 0; i < paths.size(); ++i)
    if (!hits[i]) misses.push_back(i);

  auto probed = media::parallel(misses, kProbeWorkers, [&](size_t i) { return probe(paths[i]); });

  {
    std::lock_guard lock(mutex_);
    // The whole cache is dropped rather than single entries; misses that replace an old entry
    // count too.
    if (entries_.size() + misses.size() > kMaxCachedProbes) entries_.clear();
    for (size_t k = 0; k < misses.size(); ++k) {
      const size_t i = misses[k];
      if (probed[k].ok() && stamps[i]) entries_[paths[i]] = {*stamps[i], probed[k].value()};
    }
  }
  std::vector<Result<MediaInfo>> out;
  out.reserve(paths.size());
  // misses was filled in ascending order, so k steps through probed in the same order as the paths
  // without a hit.
  size_t k = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (hits[i])
      out.emplace_back(std::move(*hits[i]));
    else
      out.push_back(std::move(probed[k++]));
  }
  return out;
}

void MediaInfoCache::fill_for_test(size_t n) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < n; ++i) entries_[fs::path("/nonexistent/velmaris-probe-" + std::to_string(i))] = {};
}

}  // namespace vm::audio
