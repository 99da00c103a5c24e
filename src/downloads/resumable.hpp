// The one transfer routine of the local engines: a URL streamed into a partial file beside the
// destination (the destination's extension replaced by "part"), resumed from that file's length
// with a Range request, restarted when the server cannot extend it, stopped by cancel and pause
// flags, and renamed onto the destination when complete. Every transfer is bounded by the size its
// manifest declares (FileRef.bytes): a server sending more is stopped one byte past it. Nothing
// else is verified here: callers check the finished file against its FileRef digest.
//
// Failures throw DownloadError whose what() is the exact text handed to the interface.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "velmaris/host/events.hpp"

namespace vm::downloads {

struct DownloadError : std::runtime_error {
  using std::runtime_error::runtime_error;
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

}  // namespace vm::downloads
