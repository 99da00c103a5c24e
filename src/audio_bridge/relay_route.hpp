// The relay route of the loopback media server, GET "/_native_audio/{session}/{alias}": finds
// the lease and the upstream name behind the URL, fetches the resource from the cloud service
// with the token (retrying what can be retried within the request's deadline) and answers a
// rewritten playlist or the streamed bytes of a segment. When it gives up it answers a bare
// status and tells the player why through the lease.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "audio_bridge/relay.hpp"
#include "audio_bridge/relay_upstream.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace vm::native_audio_relay {

// "bytes {first}-{last}/..." of an answer's Content-Range.
std::optional<std::pair<uint64_t, uint64_t>> content_range(const std::optional<std::string>& header);

// Why a relayed request did not succeed.
struct Refusal {
  enum class Kind { Revoked, Status, Failed } kind = Kind::Failed;
  int status = 502;             // answered status (Status and Failed)
  audio::AudioError error{};    // reported to the lease (Failed)
};

using Sent = std::variant<std::unique_ptr<UpstreamRequest>, Refusal>;

// One authenticated upstream request with its retries, never past `deadline`. With
// `resume_at`, only a 206 answer starting at that offset is a success (the rest of a segment).
Sent send(const MediaRelay& relay, RelayLease& lease, const std::string& name, Clock::time_point deadline,
          const std::optional<std::string>& range, std::optional<uint64_t> resume_at = std::nullopt);

// One streamed segment answer: resumes a broken or short upstream body at the byte reached.
class Relayed {
 public:
  Relayed(std::unique_ptr<UpstreamRequest> upstream, std::optional<uint64_t> offset, std::optional<uint64_t> last_byte,
          std::string resource, std::shared_ptr<MediaRelay> relay, SharedLease lease);

  enum class Outcome { Chunk, End, Failed };
  // The next bytes, within a deadline of its own (resumes included).
  Outcome chunk(std::string& out);

 private:
  std::unique_ptr<UpstreamRequest> upstream_;
  std::optional<uint64_t> offset_, last_byte_;
  std::string resource_;
  std::shared_ptr<MediaRelay> relay_;
  SharedLease lease_;
  uint32_t resumes_ = 0;
};

// The route's handler. `port` is the media server's own port (for rewritten playlists).
void serve_resource(const std::shared_ptr<MediaRelay>& relay, uint16_t port, const std::string& session,
                    const std::string& resource, const httplib::Request& request, httplib::Response& response);

// Whether the TCP peer of a loopback connection belongs to this process's user (the kernel's
// socket table names each socket's owner). False when the peer's socket cannot be found.
bool peer_is_same_user(const std::string& peer_addr, int peer_port, const std::string& local_addr, int local_port);

}  // namespace vm::native_audio_relay
