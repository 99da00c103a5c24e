// What FFprobe tells the engine about a medium: where its time starts, its audio streams and
// their rates, and for the single-file player its duration and frame rate. Every run is bounded
// (30 s local, 60 s cloud) so a stalled file cannot hold the player slot or a project's lock.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "velmaris/audio/decode.hpp"
#include "velmaris/audio/media.hpp"
#include "velmaris/audio/session.hpp"
#include "velmaris/base/json.hpp"

namespace vm::native_audio_playback {

inline constexpr auto kLocalProbeBound = std::chrono::seconds(30);
inline constexpr auto kCloudProbeBound = std::chrono::seconds(60);

inline constexpr const char* kProjectTrackUnreadable = "Impossible de lire une piste du projet.";
inline constexpr const char* kLocalMediaUnreadable = "Impossible de lire ce média local.";
inline constexpr const char* kCloudTrackUnavailable = "La piste en ligne est indisponible. Réessayez.";
inline constexpr const char* kRateUnavailable = "Fréquence audio indisponible.";

// The bounds, shortened by tests.
struct ProbeBounds {
  std::chrono::milliseconds local = kLocalProbeBound;
  std::chrono::milliseconds cloud = kCloudProbeBound;
};

audio::Result<std::vector<uint32_t>> audio_rates(const Json& answer, const char* missing_list);
audio::Result<audio::MediaInfo> probe_local(const std::string& ffprobe, const std::filesystem::path& path,
                                            const ProbeBounds& bounds = {});
audio::Result<audio::MediaInfo> probe_cloud(const std::string& ffprobe, const audio::MediaInput& input,
                                            const ProbeBounds& bounds = {});
// The single-file player's media: one source (or none for a video-only file), duration, fps.
audio::Result<audio::LocalMedia> media(const std::filesystem::path& canonical, const std::string& ffprobe,
                                       const ProbeBounds& bounds = {});

}  // namespace vm::native_audio_playback
