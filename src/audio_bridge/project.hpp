// The media of one project player: its registry of local files, what the probes learnt of each
// registered medium, and the lookup that binds a mix plan's sources to them.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmaris/audio/decode.hpp"
#include "velmaris/audio/media.hpp"
#include "velmaris/audio/project.hpp"
#include "audio_bridge/relay.hpp"
#include "velmaris/base/guarded.hpp"

namespace vm::native_audio_playback {

inline constexpr size_t kMaxRegistrationEntries = 256;
inline constexpr const char* kProjectUnavailable = "Projet audio indisponible.";

struct PreparedMedium {
  audio::MediaInput input;
  double start = 0;
  std::vector<uint32_t> rates;  // every rate > 0: a medium enters only after a successful probe
  std::vector<audio::StreamFormat> formats;
};

struct Project {
  Project(std::string project_id, double duration, double fps)
      : id(project_id), registry(std::move(project_id)), duration(duration), fps(fps) {}

  std::string id;
  audio::MediaRegistry registry;
  std::unordered_map<std::string, PreparedMedium> prepared;    // media key -> medium
  std::unordered_map<std::string, std::string> cloud_keys;     // cloud file name -> media key
  double duration = 0;
  double fps = 0;
};

using SharedProject = std::shared_ptr<Guarded<Project>>;
using RegisteredKeys = std::unordered_map<std::string, std::string>;  // given path -> media key

// Admits the paths, probes each new distinct file once (at most 6 at once, through the cache),
// stores the media probed before the first failure and answers path -> key, or that failure.
audio::Result<RegisteredKeys> register_local(Project& project, audio::MediaInfoCache& cache,
                                             const std::vector<std::string>& paths, const audio::Probe& probe);

// The lookup of a mix plan's sources. Relayed media need the player's live relay lease.
audio::Result<audio::BoundMedium> lookup(const Project& project, const std::string& key, uint32_t audio_index,
                                         const native_audio_relay::RelayLease* lease = nullptr);

}  // namespace vm::native_audio_playback
