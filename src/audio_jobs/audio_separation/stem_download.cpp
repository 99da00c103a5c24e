/*
 * Fetches one separated stem over HTTP and puts it in the project's stem folder under its final
 * name once it is complete. The ids and the address are checked first, then the response head is
 * awaited, and the body is streamed chunk by chunk into a temporary file in the same folder. The
 * first twelve bytes are gathered along the way and must open a WAV file. Flush, close and rename
 * follow in that order, and a failure before the rename leaves no temporary file, because its
 * guard object removes it. Progress events are sent from the same loop at a configured interval.
 */
#include "audio_jobs/audio_separation/stem_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "audio_bridge/relay_upstream.hpp"
#include "audio_jobs/audio_separation/cloud_request.hpp"
#include "engines/ffmpeg/install.hpp"
#include "storage/stems/stem_id.hpp"
#include "storage/stems/stems_dir.hpp"
#include "storage/project/errors.hpp"
#include "velmaris/base/text.hpp"

namespace vm::audio_separation {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Thrown by PartFile::write_all; the download loop turns it into a plain std::runtime_error with
// the same text.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The `.part` file, removed unless it was renamed into place.
struct PartFile {
  std::string path;
  // -1 means nothing to close; the destructor relies on it.
  int fd = -1;
  // Set once the rename has succeeded. Until then any way out, including an exception, unlinks
  // `path`.
  bool keep = false;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
    if (!keep) ::unlink(path.c_str());
  }
  void write_all(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      // write may take less than asked: if 4096 of 10000 bytes go out, the next call starts at
      // offset 4096 with 5904 left.
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Failure("write: " + os_error_text(errno));
      done += static_cast<size_t>(n);
    }
  }
};

}  // namespace

Json to_json(const DownloadProgress& p) {
  return Json{{"stemKind", p.stem_kind}, {"bytesReceived", p.bytes_received}, {"totalBytes", p.total_bytes},
              {"percent", p.percent}};
}

bool wav_header(const std::string& head) {
  // Bytes 0-3 name the container, 4-7 hold a size that is not looked at, and 8-11 must be "WAVE";
  // fewer than 12 bytes cannot be judged and give false.
  if (head.size() < 12) return false;
  const std::string riff = head.substr(0, 4);
  return (riff == "RIFF" || riff == "RF64") && head.compare(8, 4, "WAVE") == 0;
}

std::string download_separation_stem(const StemDownloadArgs& args, host::EventBus& events,
                                     const CloudJobConfig& config) {
  diagnostic("download_separation_stem | kind=" + args.stem_kind + " project_id=" + args.project_id +
             " stem_id=" + args.stem_id);
  diagnostic("download | url=" + args.download_url);
  const std::string folder = stems::stems_dir(args.project_id);
  stems::validate_stem_id(args.stem_id);
  std::error_code ec;
  // Resolves links and requires the folder to exist, so both file names below are built on its
  // real location.
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) throw std::runtime_error("canonicalize stems dir: " + storage::io_error_text(std::system_error(ec)));
  const fs::path final_path = canonical / (args.stem_id + ".wav");
  const fs::path part_path = canonical / (args.stem_id + ".wav.part");
  // An id with a slash would show here: "a/b" gives a parent of `<folder>/a`, which is not the
  // folder.
  if (final_path.parent_path() != canonical) throw std::runtime_error("refused to write outside stems dir");
  ::unlink(part_path.c_str());

  // Checked before the request object exists, so a refused address is never contacted.
  if (!address_allowed(args.download_url, config))
    throw std::runtime_error("download request: refused: " + args.download_url);
  std::vector<std::string> headers;
  // The user's token goes to the service's own origin only, whatever the caller hands over.
  if (!args.bearer_token.empty()) {
    if (address_origin(args.download_url) == address_origin(config.cloud_origin))
      headers.push_back("Authorization: Bearer " + args.bearer_token);
    else
      diagnostic("download | foreign origin, no authorization sent");
  }
  native_audio_relay::UpstreamRequest request(args.download_url, headers, config.download_connect);
  native_audio_relay::TransportError transport;
  // Waits for the status and headers only; the body has its own time limit per chunk below.
  switch (request.wait_head(config.download_head, transport)) {
    case native_audio_relay::UpstreamRequest::Wait::TimedOut:
      diagnostic("download request TIMED OUT");
      throw std::runtime_error("download request: timed out");
    case native_audio_relay::UpstreamRequest::Wait::Failed:
      diagnostic("download request FAILED | " + transport.description);
      throw std::runtime_error("download request: " + transport.description);
    case native_audio_relay::UpstreamRequest::Wait::Ready: break;
  }
  const long status = request.status();
  diagnostic("download response | status=" + http_status_text(status));
  if (status < 200 || status > 299) {
    std::string body;
    std::string chunk;
    // The error body is kept for the message but bounded: reading stops once it holds 1 MiB, so it
    // can exceed that by at most part of one chunk.
    while (request.next(config.download_head, chunk, transport) == native_audio_relay::UpstreamRequest::Read::Chunk &&
           body.size() < (1u << 20))
      body += chunk;
    body = lossy_utf8(body);
    diagnostic("download status FAILED | status=" + http_status_text(status) + " body=" + body);
    throw std::runtime_error("download status " + http_status_text(status) + ": " + body);
  }
  // 0 stands for an unknown length, whether the header is absent or is no number; the percentage
  // then stays at 0.
  uint64_t total = 0;
  if (auto length = request.header("content-length")) {
    try {
      total = std::stoull(*length);
    } catch (const std::exception&) {
      total = 0;
    }
  }
  diagnostic("download | streaming " + std::to_string(total) + " bytes to " + part_path.string());

  PartFile part{part_path.string()};
  // O_NOFOLLOW makes the open fail if the name is a link, so the stream cannot be led to another
  // file; O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  part.fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (part.fd < 0) throw std::runtime_error("create file: " + os_error_text(errno));
  uint64_t received = 0;
  std::string head;
  auto last_event = Clock::now();
  for (;;) {
    std::string chunk;
    const auto r = request.next(config.download_chunk, chunk, transport);
    if (r == native_audio_relay::UpstreamRequest::Read::TimedOut)
      throw std::runtime_error("chunk: no data received for 2 minutes");
    if (r == native_audio_relay::UpstreamRequest::Read::Failed) throw std::runtime_error("chunk: " + transport.description);
    if (r == native_audio_relay::UpstreamRequest::Read::End) break;
    if (head.size() < 12) {
      // Chunks may be shorter than the header: after 5 bytes, the next chunk adds at most 7. The
      // test runs before the chunk that completes the twelve is written.
      head += chunk.substr(0, 12 - head.size());
      // An HTML error page or a JSON answer sent with a success status is no stem.
      if (head.size() >= 12 && !wav_header(head)) throw std::runtime_error("download: not a WAV file");
    }
    try {
      part.write_all(chunk);
    } catch (const Failure& e) {
      throw std::runtime_error(e.what());
    }
    received += chunk.size();
    if (Clock::now() - last_event >= config.download_progress_every) {
      // Whole percent, rounded down: 750 of 3000 bytes gives 25.
      const uint32_t percent = total == 0 ? 0 : static_cast<uint32_t>(received * 100 / total);
      try {
        events.emit(kDownloadProgressEvent, to_json(DownloadProgress{args.stem_kind, received, total, percent}));
      } catch (...) {
        // a lost progress event does not stop the download
      }
      // Moved on even when the event was lost, so a failing bus is tried again after the interval
      // and not at each chunk. No event is forced at the end; completion is told by the returned
      // path.
      last_event = Clock::now();
    }
  }
  // Catches a body that ended before twelve bytes, an empty one included, which the test in the
  // loop never reached.
  if (!wav_header(head)) throw std::runtime_error("download: not a WAV file");
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(part.fd) != 0) throw std::runtime_error("flush: " + os_error_text(errno));
  const int fd = part.fd;
  // Cleared before the close: the number may be reused at once, and the destructor must not close
  // it a second time, even if this close fails.
  part.fd = -1;
  if (::close(fd) != 0) throw std::runtime_error("flush: " + os_error_text(errno));
  // Both names are in one folder, so the rename replaces an earlier stem in a single step and
  // readers see either the old file or the new one.
  if (::rename(part.path.c_str(), final_path.c_str()) != 0)
    throw std::runtime_error("rename .part to final: " + os_error_text(errno));
  part.keep = true;
  const std::string stored = lossy_utf8(final_path.string());
  diagnostic("download OK | kind=" + args.stem_kind + " path=" + stored);
  return stored;
}

}  // namespace vm::audio_separation
