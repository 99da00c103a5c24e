// Where a cloud media download reads from: its two addresses must be playlists of the project's
// one cloud bundle, and FFmpeg reads them through a relay lease on that bundle, so the user's
// token stays in the relay (never on FFmpeg's command line) and goes only to the relay's own
// base, the cloud service.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "audio_bridge/relay.hpp"
#include "cloud/cloud_media/download.hpp"
#include "media/shot_detection/remote_video.hpp"

namespace vm::cloud_media {

// The answer when the application has no relay or no media server to serve it.
inline constexpr const char* kRelayUnavailable = "Relais du média en ligne indisponible.";

struct DownloadSources {
  shot_detection::RemoteVideo video;  // a video playlist of the bundle
  shot_detection::RemoteVideo audio;  // an audio playlist of the same bundle
};

// Throws DownloadError "refused: {value}" (the project id or the address at fault) unless
// `videoUrl` names a video playlist and `audioUrl` an audio playlist, both in the form the
// relay reads, of the project `projectId` and of one bundle. Their host is never contacted.
DownloadSources check_download_sources(const CloudMediaDownloadArgs& args);

// One lease of the relay on the bundle for one FFmpeg run; it ends with the object.
class DownloadLease {
 public:
  // Hands a non-empty `token` to the relay, opens the lease and names the two playlists on the
  // media server's `port`. Throws DownloadError with the relay's message when it refuses.
  DownloadLease(native_audio_relay::MediaRelay& relay, uint16_t port, const DownloadSources& sources,
                const std::string& token);
  ~DownloadLease();
  DownloadLease(const DownloadLease&) = delete;
  DownloadLease& operator=(const DownloadLease&) = delete;

  const DownloadInputs& inputs() const { return inputs_; }
  // The relay's message when it revoked the lease during the run (an expired token, a
  // sign-out); nothing otherwise.
  std::optional<std::string> revocation() const;
  // The relay's message when it gave up a playlist or a segment during the run (refused,
  // missing, cut, out of time); nothing otherwise.
  std::optional<std::string> upstream_fault() const;

 private:
  native_audio_relay::SharedLease lease_;
  DownloadInputs inputs_;
};

}  // namespace vm::cloud_media
