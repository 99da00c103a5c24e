/*
 * Turns the callback-driven peak extraction into one blocking call. The callbacks post tiles,
 * completion or an error text to a channel, and the calling thread takes them out until one of the
 * last two arrives. The tiles are then put in index order and returned as a payload on the cloud
 * grid. The channel also closes when the callbacks are destroyed, so an extraction that ends
 * without a word cannot leave the caller waiting.
 */
#include "cloud/cloud_waveform/extraction.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/cloud_waveform/cloud_file.hpp"
#include "media/waveform/waveform_peaks.hpp"

namespace vm::cloud_waveform {

namespace {

struct Tile {
  uint32_t index;
  std::string peaks_b64;
};
struct Done {};
struct Failed {
  std::string text;
};
using Msg = std::variant<Tile, Done, Failed>;

// The extraction's messages, in order of arrival. It closes when the last sender is gone.
class Channel {
 public:
  void send(Msg m) {
    {
      // The inner scope frees the mutex before the notify, so a woken receiver does not find it
      // still held.
      std::lock_guard l(m_);
      queue_.push_back(std::move(m));
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard l(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // nullopt once closed and drained.
  std::optional<Msg> receive() {
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return !queue_.empty() || closed_; });
    // Tests the queue and not closed_, so messages sent before the close are still delivered:
    // after Tile, Done, close, the calls give Tile, Done, then nullopt.
    if (queue_.empty()) return std::nullopt;
    Msg m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Msg> queue_;
  bool closed_ = false;
};

// Shared by the three callbacks; closes the channel when the extraction drops them.
struct Sender {
  explicit Sender(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
  // A copy would close the channel in its own destructor while the other callbacks could still
  // send.
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { channel->close(); }
  std::shared_ptr<Channel> channel;
};

void require_source(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw CloudWaveformError("source file not found: " + path);
}

std::vector<std::string> tiles_in_order(std::vector<Tile> received) {
  // Stable, so when an index arrives twice the later tile stays behind the earlier one and
  // overwrites it below. Indices 2, 0, 2 give three entries: 0, an empty 1, and the second 2.
  std::stable_sort(received.begin(), received.end(), [](const Tile& a, const Tile& b) { return a.index < b.index; });
  const std::size_t count = received.empty() ? 1 : static_cast<std::size_t>(received.back().index) + 1;
  std::vector<std::string> tiles(count);
  for (auto& t : received) tiles[t.index] = std::move(t.peaks_b64);
  return tiles;
}

}  // namespace

waveform::WaveformCachePayload extract_waveform_payload(const std::string& source,
                                                        const std::optional<std::string>& secondary,
                                                        const std::string& ffmpeg) {
  require_source(source);
  if (secondary) require_source(*secondary);

  auto channel = std::make_shared<Channel>();
  auto sender = std::make_shared<Sender>(channel);
  waveform::WaveformCallbacks callbacks;
  callbacks.on_tile = [sender](uint32_t index, std::string b64) { sender->channel->send(Tile{index, std::move(b64)}); };
  callbacks.on_complete = [sender] { sender->channel->send(Done{}); };
  callbacks.on_error = [sender](std::string text) { sender->channel->send(Failed{std::move(text)}); };
  sender.reset();  // the callbacks hold the only references now

  waveform::WaveformRequest request;
  request.ffmpeg = ffmpeg;
  request.source_path = source;
  request.secondary_source_path = secondary;
  request.tile_duration_sec = static_cast<double>(kCloudTileDuration);
  request.peaks_per_sec = kCloudPeaksPerSec;
  // Released on every way out: cancel flag raised, FFmpeg killed and reaped.
  waveform::WaveformJob job;
  try {
    // Moved, because a copy kept here would hold the Sender, and with it the channel, open during
    // the loop below.
    job = waveform::start_waveform_extraction(request, std::move(callbacks));
  } catch (const waveform::WaveformError& e) {
    throw CloudWaveformError(e.what());
  }

  std::vector<Tile> received;
  for (;;) {
    std::optional<Msg> m = channel->receive();
    // Reached when the callbacks are gone and neither Done nor Failed was queued.
    if (!m) throw CloudWaveformError("extraction channel: receiving on a closed channel");
    if (auto* tile = std::get_if<Tile>(&*m)) {
      received.push_back(std::move(*tile));
    } else if (auto* failed = std::get_if<Failed>(&*m)) {
      // Tiles already received are dropped: a partial waveform is never returned.
      throw CloudWaveformError(failed->text);
    } else {
      break;
    }
  }
  waveform::WaveformCachePayload payload;
  payload.source_path = source;
  payload.tiles = tiles_in_order(std::move(received));
  payload.tile_duration = kCloudTileDuration;
  payload.peaks_per_sec = kCloudPeaksPerSec;
  return payload;
}

}  // namespace vm::cloud_waveform
