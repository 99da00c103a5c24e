/*
 * Registers a project's local files and later binds a mix plan's sources to them. register_local
 * fills project.prepared by media key, and lookup reads the same map, so a source must be
 * registered before a mix can use it. Neither function locks anything: the caller has to hold the
 * project's guard for the whole call.
 */
#include "audio_bridge/project.hpp"

#include <algorithm>

namespace vm::native_audio_playback {

namespace {
audio::AudioError failed(std::string m) { return {audio::AudioErrorCode::DecodeFailed, std::move(m)}; }
}  // namespace

audio::Result<RegisteredKeys> register_local(Project& project, audio::MediaInfoCache& cache,
                                             const std::vector<std::string>& paths, const audio::Probe& probe) {
  RegisteredKeys answer;
  std::vector<std::pair<std::string, std::filesystem::path>> pending;  // key, canonical path
  for (const std::string& path : paths) {
    auto key = project.registry.register_local(project.id, path);
    if (!key) return std::move(key).error();
    const bool known = project.prepared.count(*key) != 0 ||
                       std::any_of(pending.begin(), pending.end(), [&](const auto& p) { return p.first == *key; });
    // A path whose key is already prepared, or already pending in this request, is not probed
    // again but still gets its key in the answer.
    if (!known) {
      auto canonical = project.registry.resolve_local(project.id, *key);
      if (!canonical) return std::move(canonical).error();
      pending.emplace_back(*key, std::move(*canonical));
    }
    answer[path] = *key;
  }
  std::vector<std::filesystem::path> files;
  files.reserve(pending.size());
  for (const auto& p : pending) files.push_back(p.second);
  auto results = cache.resolve(files, probe);
  for (size_t i = 0; i < pending.size(); ++i) {
    // Results match pending by index. If the second of three files fails, the first stays prepared
    // and the third is not stored; a retry then skips the first.
    if (!results[i]) return std::move(results[i]).error();
    project.prepared[pending[i].first] =
        PreparedMedium{audio::MediaInput::local(pending[i].second), results[i]->start, results[i]->rates,
                       results[i]->formats};
  }
  return answer;
}

audio::Result<audio::BoundMedium> lookup(const Project& project, const std::string& key, uint32_t audio_index,
                                         const native_audio_relay::RelayLease* lease) {
  auto it = project.prepared.find(key);
  if (it == project.prepared.end()) return failed("Média non préparé.");
  const PreparedMedium& m = it->second;
  // Being prepared is not enough: a local file is resolved through the registry again at each
  // lookup, and a relayed one needs a lease that is still active.
  if (m.input.is_local()) {
    auto known = project.registry.resolve_local(project.id, key);
    if (!known) return std::move(known).error();
  } else if (!lease) {
    return failed("Session en ligne fermée.");
  } else if (auto refused = lease->check()) {
    return *refused;
  }
  if (audio_index >= m.rates.size()) return failed("Piste audio introuvable.");
  // rates decides whether the track exists; formats may be shorter. With two rates and one format,
  // track 1 is bound with a default StreamFormat.
  const audio::StreamFormat format = audio_index < m.formats.size() ? m.formats[audio_index] : audio::StreamFormat{};
  return audio::BoundMedium{m.input, m.start, m.rates[audio_index], std::move(format)};
}

}  // namespace vm::native_audio_playback
