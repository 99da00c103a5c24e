/*
 * Reads simple WAV takes and sums them into one stereo float stream. split_for_premix probes each
 * header and converts milliseconds to frames, premix_frames gives the stream's length, and
 * write_premix or render_premix then walks the mix in blocks through a PremixRenderer. The
 * renderer keeps a cursor over the takes sorted by start and a list of those still sounding, so
 * blocks must be requested in rising order. It points into the caller's take list, which has to
 * stay unchanged meanwhile.
 */
#include "export/dub_export/take_premix.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "velmaris/base/text.hpp"

namespace vm::dub_export {

namespace {

constexpr uint64_t kFramesPerMs = kMixRate / 1000;
// One block is 65536 bytes of stereo float, about 171 ms; it bounds the memory used and the wait
// before a stop is noticed.
constexpr uint32_t kBlockFrames = 8192;
// Takes whose file stays open between blocks; beyond that a take is reopened for each block.
constexpr size_t kOpenTakesKept = 64;
// FFmpeg makes a mono take stereo with the centre at -3 dB, as float.
constexpr float kCentreToSide = static_cast<float>(0.70710678118654752440);

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// False means either an error or the end of the file; only errno tells them apart, and the end of
// the file leaves it untouched.
bool read_at(int fd, void* buf, size_t len, uint64_t offset) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, static_cast<char*>(buf) + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The value FFmpeg filters with, from the text it is given: three decimals, read back as a
// double, then used as float.
float as_filtered(float v) { return static_cast<float>(std::strtod(three_decimals(v).c_str(), nullptr)); }

// Tag 1 is integer PCM and 3 is IEEE float. Other pairs, such as 8-bit PCM, leave the take to
// FFmpeg.
std::optional<WavLayout::Sample> sample_of(uint16_t tag, uint16_t bits) {
  if (tag == 1 && bits == 16) return WavLayout::Sample::Int16;
  if (tag == 1 && bits == 24) return WavLayout::Sample::Int24;
  if (tag == 1 && bits == 32) return WavLayout::Sample::Int32;
  if (tag == 3 && bits == 32) return WavLayout::Sample::Float32;
  return std::nullopt;
}

struct OpenTake {
  const PremixTake* take;
  int fd = -1;
};

// Sums the takes block by block, in mix frames; takes are opened when they start to sound.
class PremixRenderer {
 public:
  explicit PremixRenderer(const std::vector<PremixTake>& takes) {
    order_.reserve(takes.size());
    for (const PremixTake& t : takes)
      if (t.end_frame > t.first_frame) order_.push_back(&t);
    // A stable sort keeps list order among equal starts, so the float sums, which depend on order,
    // come out the same each time.
    std::stable_sort(order_.begin(), order_.end(),
                     [](const PremixTake* a, const PremixTake* b) { return a->start < b->start; });
  }
  ~PremixRenderer() {
    for (OpenTake& a : active_)
      if (a.fd >= 0) ::close(a.fd);
  }
  PremixRenderer(const PremixRenderer&) = delete;
  PremixRenderer& operator=(const PremixRenderer&) = delete;

  // Fills `out` (2 × n floats) with mix frames [from, from + n).
  void render(float* out, uint64_t from, uint32_t n) {
    std::fill(out, out + 2 * size_t(n), 0.0f);
    // A take is admitted once it starts before the block's end: block [8192, 16384) takes in a
    // start of 16383 but not 16384. The cursor never moves back.
    const uint64_t to = from + n;
    while (next_ < order_.size() && order_[next_]->start < to) active_.push_back({order_[next_++], -1});
    size_t open = 0;
    for (size_t i = 0; i < active_.size();) {
      OpenTake& a = active_[i];
      const PremixTake& t = *a.take;
      const uint64_t length = t.end_frame - t.first_frame;
      const uint64_t end = t.start + length;
      // The erase shifts the next take into slot i and invalidates the references above, hence the
      // immediate continue without an increment.
      if (end <= from) {
        close_take(a);
        active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      // A take starting at 10000 in block [8192, 16384) is written 1808 frames into the buffer,
      // for up to 6384 frames; the next block resumes at source frame first_frame + 6384.
      const uint64_t a0 = std::max(from, t.start), a1 = std::min(to, end);
      if (a1 > a0) add(a, out + 2 * (a0 - from), t.first_frame + (a0 - t.start), static_cast<uint32_t>(a1 - a0));
      // Takes past the first 64 open ones are closed after their block, and a finished take at
      // once, so descriptors stay bounded however many takes overlap.
      if (a.fd >= 0 && (++open > kOpenTakesKept || a1 == end)) close_take(a);
      ++i;
    }
  }

 private:
  static void close_take(OpenTake& a) {
    if (a.fd >= 0) ::close(a.fd);
    a.fd = -1;
  }

  void add(OpenTake& a, float* out, uint64_t source_frame, uint32_t n) {
    const PremixTake& t = *a.take;
    if (a.fd < 0) {
      a.fd = ::open(t.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (a.fd < 0) throw PremixError("Lecture de la prise " + t.path + " impossible : " + os_error_text(errno));
    }
    const uint32_t fb = t.layout.frame_bytes();
    raw_.resize(size_t(n) * fb);
    // Cleared so that a file cut short since its header was read is reported as an unexpected end,
    // not with a stale error.
    errno = 0;
    if (!read_at(a.fd, raw_.data(), raw_.size(), t.layout.data_offset + source_frame * fb))
      throw PremixError("Lecture de la prise " + t.path + " impossible : " +
                        (errno ? os_error_text(errno) : std::string("fin de fichier inattendue")));
    const uint16_t ch = t.layout.channels;
    samples_.resize(size_t(n) * ch);
    decode(t.layout.sample, raw_.data(), samples_.data(), samples_.size());
    const float g = t.gain;
    if (ch == 1) {
      for (uint32_t i = 0; i < n; ++i) {
        // Gain, centre factor and pan are applied in this order in float; regrouping them could
        // change the last bit of the result.
        const float side = (samples_[i] * g) * kCentreToSide;
        float l = side, r = side;
        if (t.pan) {
          l *= t.pan->first;
          r *= t.pan->second;
        }
        out[2 * i] += l;
        out[2 * i + 1] += r;
      }
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        float l = samples_[2 * i] * g, r = samples_[2 * i + 1] * g;
        if (t.pan) {
          l *= t.pan->first;
          r *= t.pan->second;
        }
        // Added, not assigned, since takes overlap. Nothing clips here: a sum above 1.0 goes on as
        // it is.
        out[2 * i] += l;
        out[2 * i + 1] += r;
      }
    }
  }

  // FFmpeg's conversions to float: integers scaled by a power of two, 24-bit samples first
  // widened to 32 bits.
  static void decode(WavLayout::Sample kind, const unsigned char* in, float* out, size_t count) {
    switch (kind) {
      case WavLayout::Sample::Int16:
        for (size_t i = 0; i < count; ++i)
          out[i] = static_cast<float>(static_cast<int16_t>(le16(in + 2 * i))) * (1.0f / 32768.0f);
        break;
      case WavLayout::Sample::Int24:
        for (size_t i = 0; i < count; ++i) {
          const unsigned char* p = in + 3 * i;
          // The three bytes fill the top of the word so that the sign lands in bit 31: 00 00 40
          // becomes 0x40000000, which scales to 0.5.
          const int32_t v = static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
          out[i] = static_cast<float>(v) * (1.0f / 2147483648.0f);
        }
        break;
      case WavLayout::Sample::Int32:
        for (size_t i = 0; i < count; ++i)
          out[i] = static_cast<float>(static_cast<int32_t>(le32(in + 4 * i))) * (1.0f / 2147483648.0f);
        break;
      case WavLayout::Sample::Float32:
        // Copied as stored, which relies on a little-endian host, as the f32le stream does.
        std::memcpy(out, in, count * sizeof(float));
        break;
    }
  }

  std::vector<const PremixTake*> order_;
  // Index in order_ of the first take not yet admitted.
  size_t next_ = 0;
  std::vector<OpenTake> active_;
  // Scratch buffers reused across takes and blocks, to avoid allocating for each read.
  std::vector<unsigned char> raw_;
  std::vector<float> samples_;
};

// Sends all of `len` bytes; false when the reader went away.
bool send_all(int fd, const char* p, size_t len) {
  while (len > 0) {
    // Without MSG_NOSIGNAL, a reader that has closed its end would raise SIGPIPE, whose default
    // action ends the process. A send may also be partial, hence the loop.
    const ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

uint32_t WavLayout::frame_bytes() const {
  const uint32_t bytes = sample == Sample::Int16 ? 2 : sample == Sample::Int24 ? 3 : 4;
  return bytes * channels;
}

// Any failure, even a file that cannot be opened, gives none rather than an error: the take then
// keeps its chain and FFmpeg deals with it.
std::optional<WavLayout> read_premix_layout(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char head[12];
  if (!read_at(fd, head, 12, 0) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::optional<WavLayout> layout;
  uint16_t block_align = 0;
  uint64_t at = 12;
  // The walk is bounded by the real file size, not by the size the RIFF header declares.
  while (at + 8 <= size) {
    unsigned char chunk[8];
    if (!read_at(fd, chunk, 8, at)) return std::nullopt;
    const uint32_t len = le32(chunk + 4);
    const uint64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The upper bound keeps the read inside f; 16 bytes are the least that hold the fields used
      // below.
      if (layout || len < 16 || len > 64) return std::nullopt;
      unsigned char f[64];
      if (!read_at(fd, f, len, body)) return std::nullopt;
      uint16_t tag = le16(f);
      const uint16_t channels = le16(f + 2);
      const uint32_t rate = le32(f + 4);
      block_align = le16(f + 12);
      const uint16_t bits = le16(f + 14);
      if (tag == 0xFFFE) {
        // WAVE_FORMAT_EXTENSIBLE: the sub-format names the samples; the channel mask must be the
        // plain one FFmpeg also gives a file without a mask.
        static const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The valid bits must fill the container: 24-bit samples held in 32-bit words are refused.
        if (len < 40 || le16(f + 16) < 22 || le16(f + 18) != bits) return std::nullopt;
        const uint32_t mask = le32(f + 20);
        // 0x4 is front centre, 0x3 front left and right.
        if (mask != 0 && mask != (channels == 1 ? 0x4u : 0x3u)) return std::nullopt;
        if (std::memcmp(f + 26, kGuidTail, 14) != 0) return std::nullopt;
        tag = le16(f + 24);
      }
      const auto sample = sample_of(tag, bits);
      if (!sample || rate != kMixRate || (channels != 1 && channels != 2)) return std::nullopt;
      layout = WavLayout{*sample, channels, 0, 0};
      // The renderer steps by frame_bytes, so padded frames are refused, such as 24-bit mono
      // aligned on 4 bytes. This also makes the divisor below non-zero.
      if (block_align != layout->frame_bytes()) return std::nullopt;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // A data chunk before the format, an empty one or the "unknown size" of a stream: left to FFmpeg.
      if (!layout || len == 0 || len == 0xFFFFFFFFu) return std::nullopt;
      layout->data_offset = body;
      // A header may promise more than the file holds, so the smaller length counts; a partial
      // last frame is dropped. With 16-bit stereo, 1001 bytes give 250 frames.
      const uint64_t available = std::min<uint64_t>(len, size - body);
      layout->frames = available / block_align;
      return layout;
    }
    // RIFF chunks are padded to an even length: a body of 5 bytes occupies 6.
    at = body + len + (len & 1);
  }
  return std::nullopt;
}

PremixSplit split_for_premix(const std::vector<DubTakeInput>& takes) {
  PremixSplit split;
  for (const DubTakeInput& t : takes) {
    const float gain = as_filtered(t.gain);
    std::optional<WavLayout> layout;
    // A negative or non-finite gain, or a non-finite pan, goes to the graph without the file being
    // opened.
    if (std::isfinite(t.gain) && gain >= 0.0f && std::isfinite(t.pan)) layout = read_premix_layout(t.file_path);
    if (!layout) {
      split.chained.push_back(t);
      continue;
    }
    PremixTake p;
    p.path = t.file_path;
    p.layout = *layout;
    // Both ends are clamped to the file. A trim of 500 ms and a duration of 2000 ms ask for frames
    // 24000 to 120000; a file of 96000 frames ends the take at 96000.
    p.first_frame = std::min(t.trim_ms * kFramesPerMs, layout->frames);
    p.end_frame = t.duration_ms ? std::min((t.trim_ms + t.duration_ms) * kFramesPerMs, layout->frames) : layout->frames;
    // premix_frames and the renderer subtract these unsigned values, so the end must not fall
    // below the start.
    p.end_frame = std::max(p.end_frame, p.first_frame);
    p.start = t.delay_ms * kFramesPerMs;
    p.gain = gain;
    // Each coefficient is rounded on its own, as in the graph's text; a centred take has no pan,
    // and its multiplication is skipped.
    if (const auto lr = pan_coefficients(t.pan)) p.pan = std::make_pair(as_filtered(lr->first), as_filtered(lr->second));
    split.premixed.push_back(std::move(p));
  }
  return split;
}

// A take starting at 48000 and using 96000 frames ends at 144000; a base of 100000 cuts that to
// 100000. No takes gives 0.
uint64_t premix_frames(const std::vector<PremixTake>& takes, std::optional<uint64_t> base_frames) {
  uint64_t end = 0;
  for (const PremixTake& t : takes) end = std::max(end, t.start + (t.end_frame - t.first_frame));
  return base_frames ? std::min(end, *base_frames) : end;
}

// The stop flag is read between blocks only, and the descriptor is left open for the caller to
// close.
void write_premix(const std::vector<PremixTake>& takes, uint64_t frames, int fd, const std::atomic<bool>& stop) {
  PremixRenderer renderer(takes);
  std::vector<float> block(2 * size_t(kBlockFrames));
  for (uint64_t at = 0; at < frames && !stop.load(); at += kBlockFrames) {
    // The last block may be short: 20000 frames go out as 8192, 8192 and 3616.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBlockFrames, frames - at));
    renderer.render(block.data(), at, n);
    if (!send_all(fd, reinterpret_cast<const char*>(block.data()), size_t(n) * 2 * sizeof(float))) return;
  }
}

// Holds the whole mix at once, 384000 bytes per second of sound, using the same block steps as
// write_premix.
std::vector<float> render_premix(const std::vector<PremixTake>& takes, uint64_t frames) {
  PremixRenderer renderer(takes);
  std::vector<float> out(2 * frames);
  for (uint64_t at = 0; at < frames; at += kBlockFrames) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBlockFrames, frames - at));
    renderer.render(out.data() + 2 * at, at, n);
  }
  return out;
}

}  // namespace vm::dub_export
