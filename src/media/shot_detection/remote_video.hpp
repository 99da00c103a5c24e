// Remote videos for shot detection: the one address form accepted (a cloud media playlist) and
// the relay port through which FFmpeg reads it. FFmpeg never sees the user's token: it reads a
// loopback relay URL, and the relay adds the credential upstream.
#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vm::shot_detection {

// A detection refused or failed; what() is the text answered.
struct ShotDetectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kRemoteVideoNotAllowed = "remote video not allowed";
inline constexpr const char* kRelayUnavailable = "remote video relay unavailable";

// "http(s)://host[:port]/api/v1/projects/{project}/media/proxy/{bundle}/{name}".
struct RemoteVideo {
  std::string origin;  // "scheme://host[:port]", lower-cased scheme and host
  std::string project;
  std::string bundle;
  std::string name;  // a playlist of the bundle (see the two name rules below)
};

// The relay's id rule: 1 to 160 bytes of ASCII letters, digits, '-' and '_'.
bool is_relay_id(const std::string& id);

// The playlists of a cloud bundle that carry its picture: "master.m3u8", "output_video.m3u8".
bool is_video_playlist_name(const std::string& name);
// Those that carry one of its sounds: "output_emb_{n}.m3u8" (an embedded track, n of 1 to 5
// decimal digits) and "output_stem_{id}.m3u8" (a stem, its id under the relay's id rule).
bool is_audio_playlist_name(const std::string& name);

// nullopt for a local path (absolute, or relative without a scheme). A remote address in the
// accepted form, naming a video or an audio playlist, is answered; any other remote address
// throws kRemoteVideoNotAllowed.
std::optional<RemoteVideo> classify_media_address(const std::string& address);

// The same, where only a video playlist is accepted.
std::optional<RemoteVideo> classify_video_address(const std::string& video_path);

// One lease on a cloud bundle; ends when dropped.
class RelayLeaseHandle {
 public:
  virtual ~RelayLeaseHandle() = default;
  // The loopback relay URL of the playlist.
  virtual std::string url() const = 0;
};

// What shot detection needs of the cloud media relay. The relay answers for its own base
// address and token; open() throws ShotDetectionError with the relay's refusal text.
class RelayPort {
 public:
  virtual ~RelayPort() = default;
  virtual std::string base_origin() const = 0;  // "scheme://host[:port]" of the cloud service
  virtual std::unique_ptr<RelayLeaseHandle> open(const std::string& project, const std::string& bundle,
                                                 const std::string& name) = 0;
};

// Managed state: the relay port, or none until the native audio bridge provides one.
struct ShotRelayState {
  std::shared_ptr<RelayPort> port;
};

}  // namespace vm::shot_detection
