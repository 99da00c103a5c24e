// The cloud media relay. The engine's FFmpeg and FFprobe children read cloud media through plain
// loopback URLs "http://127.0.0.1:{port}/_native_audio/{session}/{alias}"; the relay holds the
// user's bearer token in memory only and adds it upstream. A lease is one project player's
// claim on one cloud media bundle: its session names its URLs, its aliases name the bundle's
// resources, and its fault callback stops the player when the relay meets a fault.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velmaris/audio/decode.hpp"
#include "velmaris/audio/result.hpp"

namespace vm::native_audio_relay {

inline constexpr const char* kLogTarget = "velmaris_lib::native_audio_relay";
inline constexpr const char* kLogPrefix = "[native-audio] relais : ";

inline constexpr size_t kMaxLeases = 64;
inline constexpr size_t kMaxAliases = 0x8000;
inline constexpr size_t kMaxPlaylistBytes = 1048576;
inline constexpr size_t kMaxCachedPlaylistBytes = 33554432;

// The relay's messages.
audio::AudioError disconnected();
audio::AudioError unauthorized();        // the access expired
audio::AudioError forbidden();           // no access to the media
audio::AudioError failed();              // unavailable
audio::AudioError gone();                // replaced or deleted
audio::AudioError server_unavailable();  // upstream status failures
audio::AudioError no_answer();           // time-outs and network failures

// The 1-to-160-byte id rule of projects and bundles: ASCII letters, digits, '-' and '_'.
bool is_relay_id(std::string_view id);
// A resource name a lease may expose: a bare file name of the bundle folder with one of the
// relayed extensions.
bool is_resource_name(std::string_view name);

// Durations of one relay; tests shorten them.
struct RelayTimings {
  std::chrono::milliseconds deadline{20000};         // one relayed request, or one segment chunk
  std::chrono::milliseconds attempt_timeout{10000};  // the head of one upstream answer
  std::chrono::milliseconds chunk_timeout{10000};    // one body chunk of a segment
  std::chrono::milliseconds backoff{250};            // base of the retry delay
  std::chrono::milliseconds connect_timeout{8000};
};

class RelayLease {
 public:
  using OnFault = std::function<void(audio::AudioError)>;
  RelayLease(std::string session, std::string project, std::string media, OnFault on_fault);

  const std::string& session() const { return session_; }
  const std::string& project() const { return project_; }
  const std::string& media() const { return media_; }

  // Nothing while active; else the revocation reason, or the expired message once deactivated.
  std::optional<audio::AudioError> check() const;
  std::optional<audio::AudioError> fault() const;
  bool active() const { return active_.load(); }
  // Records the first fault and tells the player once.
  void report(audio::AudioError error);
  // Ends the lease with a reason (the first one stays) and tells the player once.
  void revoke(audio::AudioError error);
  // The player was closed or replaced: inactive, no reason, no callback.
  void deactivate() { active_.store(false); }

  // The resource's alias (the same for the life of the lease) and the input that reads it.
  audio::Result<audio::RelayInput> register_resource(std::string_view project, std::string_view name,
                                                     uint16_t port);
  // The upstream name behind an alias.
  std::optional<std::string> upstream(const std::string& alias) const;
  // A fetched HLS playlist with every reference turned into a relay URL of this lease.
  audio::Result<std::string> rewrite(std::string_view text, uint16_t port);

  std::optional<std::string> cached_playlist(const std::string& name) const;
  // Keeps the first copy of a name while the cache stays within its byte budget.
  void cache_playlist(const std::string& name, const std::string& bytes);

 private:
  void tell(audio::AudioError error);

  const std::string session_, project_, media_;
  const OnFault on_fault_;
  mutable std::mutex reason_mutex_, fault_mutex_, aliases_mutex_, playlists_mutex_;
  std::optional<audio::AudioError> reason_;
  std::optional<audio::AudioError> fault_;
  std::unordered_map<std::string, std::string> aliases_;      // alias -> upstream name
  std::unordered_map<std::string, std::string> alias_of_;     // upstream name -> alias
  std::unordered_map<std::string, std::string> playlists_;    // upstream name -> rewritten bytes
  size_t playlist_bytes_ = 0;
  std::atomic<bool> active_{true};
  std::atomic<bool> notified_{false};
};

using SharedLease = std::shared_ptr<RelayLease>;

class MediaRelay {
 public:
  // `base`: the cloud service's origin, without a trailing slash.
  explicit MediaRelay(std::string base, RelayTimings timings = {});

  const std::string& base() const { return base_; }
  const RelayTimings& timings() const { return timings_; }

  std::optional<std::string> token() const;
  // The body of audio_cloud_set_auth: an empty text counts as none; none (sign-out) revokes
  // every live lease with the disconnected message.
  void set_auth(std::optional<std::string> token);

  audio::Result<SharedLease> open(const std::string& project, const std::string& media, RelayLease::OnFault on_fault);
  // The live lease of a session, or none.
  SharedLease find(const std::string& session) const;
  size_t entries() const;

  // The same token slot as seen by the interface's earlier callers: generations count sign-outs.
  void set_token(std::optional<std::string> token) { set_auth(std::move(token)); }
  bool has_token() const { return token().has_value(); }
  uint64_t generation() const;
  bool lease_is_live(uint64_t granted_generation) const { return granted_generation == generation(); }

 private:
  const std::string base_;
  const RelayTimings timings_;
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  uint64_t generation_ = 0;
  std::unordered_map<std::string, std::weak_ptr<RelayLease>> leases_;
};

}  // namespace vm::native_audio_relay
