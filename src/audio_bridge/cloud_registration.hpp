// audio_project_register_cloud: gives a project player media keys for playlists of a cloud
// media bundle. The player gets one relay lease (on its first call, for one bundle); each new
// playlist gets an alias of that lease, is probed through the relay and recorded in the project.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_bridge/state.hpp"
#include "audio_bridge/relay.hpp"
#include "velmaris/audio/media.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::native_audio_playback {

inline constexpr const char* kInvalidCloudFiles = "Pistes en ligne invalides.";
inline constexpr const char* kBundleChanged = "Le média en ligne a changé. Rouvrez le projet.";
inline constexpr size_t kMaxCloudFiles = 256;

using CloudProbe = std::function<audio::Result<audio::MediaInfo>(const audio::MediaInput&)>;

// The body, on the blocking pool. Answers file name -> media key.
audio::Result<Json> register_cloud(native_audio::PlayerSlot& slot, native_audio_relay::MediaRelay& relay,
                                   uint16_t port, const CloudProbe& probe, const std::string& id,
                                   const std::string& bundle, const std::vector<std::string>& files);

void register_cloud_commands(host::CommandTable& table);

}  // namespace vm::native_audio_playback
