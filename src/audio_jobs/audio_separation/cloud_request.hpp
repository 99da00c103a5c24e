// One request of the cloud job clients over libcurl: never verbose, never following a redirect
// (a bearer token must not travel on to another address), https only unless the policy allows
// loopback http, with the time-outs the caller names. Audio bodies are streamed from an open file
// in reads of at most 8 KiB, each read reported before it goes on the wire.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_jobs/audio_separation/cloud_policy.hpp"
#include "audio_jobs/audio_separation/diagnostics.hpp"

namespace vm::audio_separation {

// The request got no answer (connection, TLS, time-out, a read error of the file, a refused
// address); what() is the client's text.
struct TransportFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
  TransportFailure(const std::string& what, long status) : std::runtime_error(what), status(status) {}
  long status = 0;  // the answer's status when its head arrived before the failure (a cut body)
};
// The client itself could not be built: no request left.
struct ClientUnavailable : TransportFailure {
  using TransportFailure::TransportFailure;
};

// An open audio file and its size, read from the open descriptor. Closes on destruction.
struct UploadFile {
  int fd = -1;
  uint64_t size = 0;
  UploadFile() = default;
  UploadFile(UploadFile&& o) noexcept : fd(o.fd), size(o.size) { o.fd = -1; }
  UploadFile& operator=(UploadFile&&) = delete;
  ~UploadFile();
};
// Throws std::system_error: opening fails (what(): the system's text) or the size cannot be read.
UploadFile open_upload_file(const std::string& path);

// Called with each chunk's length as it is read from the file.
using ChunkRead = std::function<void(uint64_t length)>;

// Which chunks' progress goes to the interface: the first, then at most one per 50 ms, and the
// last. One event per 8 KiB chunk (131,072 for a gigabyte) held the page's frames for seconds
// and slowed the transfer ninefold. Called on the one thread that drives the request.
class ProgressGate {
 public:
  explicit ProgressGate(std::chrono::milliseconds every = std::chrono::milliseconds(50)) : every_(every) {}
  bool due(uint64_t sent, uint64_t total);

 private:
  std::chrono::milliseconds every_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

struct StreamedPart {
  const UploadFile* file = nullptr;
  ChunkRead on_chunk;
};

struct CloudRequest {
  std::string method;  // "GET", "POST", "PUT", "DELETE"
  std::string url;
  std::optional<std::string> bearer_token;  // "Authorization: Bearer …"
  std::vector<std::string> headers;         // further "Name: value" lines
  std::optional<std::string> body;          // a small body held in memory
  std::optional<StreamedPart> file_body;    // PUT of the file as the whole body
  // multipart/form-data: a text part, then a file part streamed with its declared length.
  struct Multipart {
    std::string text_name, text_value;
    std::string file_name, file_field, content_type;
    StreamedPart file;
  };
  std::optional<Multipart> multipart;
  milliseconds connect_timeout{0};  // 0: the client's default
  milliseconds total_timeout{0};    // 0: none
  bool read_body = true;            // false: the answer's body is dropped unread
  // Below `low_speed_bytes` a second for this long ends the request (0: no such bound).
  milliseconds low_speed_time{0};
  long low_speed_bytes = 1;
  // How much of the answer's text is kept; past it the request fails (0: the 8 MiB the
  // service's JSON answers need, cut silently past it).
  size_t answer_limit = 0;
};

struct CloudAnswer {
  long status = 0;
  std::string body;  // the answer's text as received
};

// Throws TransportFailure when no answer arrived.
CloudAnswer perform(const CloudRequest& request, const CloudJobConfig& config);

// The first `n` characters of `text` (UTF-8, never splitting one).
std::string preview_chars(const std::string& text, size_t n = 500);

// The answer preview of the diagnostic lines: `secret` (when not empty) and every JSON string
// value whose key holds "token", "secret" or "signature" (any case) masked first, then cut
// at 500 characters.
std::string masked_preview(const std::string& text, const std::string& secret = "");

}  // namespace vm::audio_separation
