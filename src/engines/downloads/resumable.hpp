// The one transfer routine of the local engines and of FFmpeg's install: a URL streamed into a
// partial file beside the destination (the destination's extension replaced by "part"), resumed
// from that file's length with a Range request, restarted when the server cannot extend it,
// stopped by cancel and pause flags, and renamed onto the destination when complete. Every
// transfer is bounded: by the size its manifest declares (FileRef.bytes), or, for a file whose
// size nothing declares (FFmpeg's archive), by a ceiling; a server sending more is stopped one
// byte past it. A redirect leaving the address rule is refused before the client follows it.
// Nothing else is verified here: callers check the finished file against its digest.
//
// Failures throw DownloadError whose what() is the exact text handed to the interface; its
// `failure` tells callers that word their own texts (FFmpeg's install) what went wrong.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "velmaris/host/events.hpp"

namespace vm::downloads {

struct DownloadError : std::runtime_error {
  enum class Failure {
    Other,
    Address,   // the start address breaks the rule (detail: the address)
    Redirect,  // a redirect leaves the rule (detail: its target)
    Client,    // no HTTP client could be made
    Status,    // an answer outside 2xx (status)
    Request,   // no answer head (detail: the client's text)
    Body,      // the body broke off (detail: the client's text)
    TooBig,    // the answer goes past the bound
    File,      // the partial file could not be written, closed or renamed
    Canceled,
    Paused,
  };
  using std::runtime_error::runtime_error;
  DownloadError(Failure f, const std::string& text, std::string detail = {}, long status = 0)
      : std::runtime_error(text), failure(f), detail(std::move(detail)), status(status) {}
  Failure failure = Failure::Other;
  std::string detail;
  long status = 0;
};

inline constexpr const char* kCanceled = "canceled";
inline constexpr const char* kPaused = "paused";

// Where and how a transfer may go. HTTPS only, except plain http to a loopback origin
// (http://127.0.0.1:<port>, http://localhost:<port>) when `allow_loopback` is set, which the
// defaults do only when the download server itself is such an origin (test settings).
struct DownloadPolicy {
  bool allow_loopback = false;
  std::chrono::seconds connect_timeout{30};
  long low_speed_bytes = 1;  // the transfer fails below this many bytes per second ...
  std::chrono::seconds low_speed_time{30};  // ... for this long
  // How often the flags are looked at while the transfer waits for data.
  std::chrono::milliseconds flag_poll{100};
};
DownloadPolicy default_download_policy();

// The download server's origin from the deployment settings ("https://host[:port]").
std::string download_origin();

// Throws "insecure url: {url}" unless the policy admits the address.
void require_allowed_url(const std::string& url, const DownloadPolicy& policy);

// "x.zip" -> "x.part", "x" -> "x.part"; only the file name's last dot counts.
std::string partial_path(const std::string& destination);

using ByteCallback = std::function<void(uint64_t bytes, uint64_t total)>;

// One transfer of a file of `declared` bytes. The callback gets (bytes in the partial file,
// `declared`) once when the answer's head is in and after every chunk written. The flags are read
// before each chunk and every `flag_poll` while nothing arrives: cancel deletes the partial file
// and throws "canceled", pause keeps it and throws "paused". An answer announcing or sending more
// than `declared` deletes the partial file and throws "fichier plus gros qu'annoncé ({declared}
// octets) : {url}"; a partial file already longer is deleted and the transfer starts over; a
// declared size of 0 (the manifest gave none) throws "taille non annoncée : {url}" before any
// request.
void download_to(const std::string& url, uint64_t declared, const std::string& destination,
                 const ByteCallback& progress, const std::atomic<bool>& cancel, const std::atomic<bool>& pause,
                 const DownloadPolicy& policy = default_download_policy());

// download_to for a file whose size nothing declares: the transfer is held to `ceiling` bytes
// (more throws the TooBig failure and keeps nothing), and the callback's total is the length the
// answer announces (the whole file's for a resumed one), 0 when it announces none. Never paused.
void download_within(const std::string& url, uint64_t ceiling, const std::string& destination,
                     const ByteCallback& progress, const std::atomic<bool>& cancel,
                     const DownloadPolicy& policy = default_download_policy());

// download_to without flags, emitting DownloadProgress {file: label} under `event` at most every
// 100 ms (the first at the earliest 100 ms after the start), then {label, 0, 0, 100} on success.
void download_file_with_progress(host::EventBus& events, const std::string& url, uint64_t declared,
                                 const std::string& destination, const std::string& event, const std::string& label,
                                 const DownloadPolicy& policy = default_download_policy());

// download_to that waits out a pause (wait_while_paused) and resumes; never throws "paused".
void download_with_resume(const std::string& url, uint64_t declared, const std::string& destination,
                          const ByteCallback& progress, const std::atomic<bool>& cancel,
                          const std::atomic<bool>& pause, const DownloadPolicy& policy = default_download_policy());

// Returns once pause is clear; throws "canceled" when cancel is seen (checked every 150 ms).
void wait_while_paused(const std::atomic<bool>& cancel, const std::atomic<bool>& pause);

// "404 Not Found": a status as the transfer errors print it.
std::string status_text(long code);

// Writes all of [data, data+n) to fd, again after EINTR; the errno of a failure, else 0.
int write_all(int fd, const char* data, std::size_t n);

}  // namespace vm::downloads
