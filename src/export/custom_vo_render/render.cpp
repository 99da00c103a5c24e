/*
 * Decodes two audio stems with FFmpeg, mixes them in fixed-size blocks and stores the result as a
 * WAV in a folder given by descriptor. render_blocking checks the envelope and the length and
 * starts both decoders; stream_mix then pulls a block from each pipe, applies the voice gain, adds
 * the instrumental and writes 16-bit samples. The header goes in first with a zero size and is
 * rewritten once the frame count is known. A failure on the way kills both children, which are
 * waited for before the error reaches the caller, who has to remove the partial file.
 */
#include "export/custom_vo_render/render.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "export/export_output/input_args.hpp"
#include "engines/ffmpeg/decimals.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "storage/project/errors.hpp"
#include "velmaris/host/arg_fields.hpp"

namespace vm::custom_vo {

namespace {

constexpr size_t kBlockBytes = 32'768;
// 32,768 bytes hold 8,192 floats, which is 4,096 stereo frames or about 85 ms of sound.
constexpr size_t kBlockSamples = kBlockBytes / 4;
constexpr uint64_t kProgressFrames = 24'000;

struct RenderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void system_failure(int err) {
  throw RenderError(storage::io_error_text(std::system_error(err, std::generic_category())));
}

SecondsPoint read_point(const Json& v) {
  if (!v.is_array()) throw JsonError("invalid type: " + json_type_text(v) + ", expected a tuple of size 2");
  if (v.size() != 2) throw JsonError("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  for (const Json& n : v)
    if (!n.is_number()) throw JsonError("invalid type: " + json_type_text(n) + ", expected f64");
  return {v[0].get<double>(), v[1].get<double>()};
}

// Fills `block` from the pipe until it is full or the pipe ends; answers the whole samples read.
// The wait for data looks at `cancel` every 50 ms: a decoder stuck on its input (a share that
// stalls) must not hold the render, and the worker it runs on, for good.
size_t read_block(int fd, std::vector<float>& block, bool& ended, const std::atomic<bool>& cancel) {
  // The block is filled as bytes because a pipe read may stop in the middle of a float; the next
  // read carries on at that byte.
  auto* bytes = reinterpret_cast<char*>(block.data());
  size_t got = 0;
  while (!ended && got < kBlockBytes) {
    if (cancel.load(std::memory_order_relaxed)) throw RenderError(kRenderCancelled);
    struct pollfd p {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) system_failure(errno);
    // Nothing arrived within 50 ms, or a signal cut the wait short: go round again and look at the
    // flag.
    if (ready <= 0) continue;
    // The poll result flags are not examined: a pipe closed by the decoder also wakes poll, and
    // read then returns 0, which marks the end.
    const ssize_t n = ::read(fd, bytes + got, kBlockBytes - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      ended = true;
    } else if (errno != EINTR && errno != EAGAIN) {
      system_failure(errno);
    }
  }
  return got / 4;  // a trailing 1 to 3 bytes at the end are dropped
}

// Writes the whole buffer, retrying short writes.
void write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) system_failure(errno);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void put_u16(std::vector<uint8_t>& h, uint16_t v) {
  h.push_back(static_cast<uint8_t>(v));
  h.push_back(static_cast<uint8_t>(v >> 8));
}
// Lowest byte first, as RIFF stores numbers: 16 becomes 16, 0, 0, 0.
void put_u32(std::vector<uint8_t>& h, uint32_t v) {
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_tag(std::vector<uint8_t>& h, const char* tag) { h.insert(h.end(), tag, tag + 4); }

ChildProcess spawn_decoder(const std::string& ffmpeg, const std::string& stem, double duration) {
  FfmpegSpawnOptions o;
  o.capture_stdout = true;
  o.capture_stderr = false;
  try {
    // Launch failures are reworded here so that the user sees which step failed; anything but a
    // system_error passes unchanged.
    return spawn_ffmpeg(ffmpeg, decoder_args(stem, duration), o);
  } catch (const std::system_error& e) {
    throw RenderError("Lancement de ffmpeg impossible : " +
                      storage::io_error_text(std::system_error(e.code().value(), std::generic_category())));
  }
}

// The mixing loop; answers the frames written. Each pass mixes one block of each pipe into one
// block of 16-bit samples (little-endian, as the machine stores them on x86 and ARM).
uint64_t stream_mix(int voice_fd, int instrumental_fd, std::span<const audio::EnvPoint> envelope, int out_fd,
                    const RenderProgress& progress, const std::atomic<bool>& cancel) {
  // The 16-bit block is written to the file as it lies in memory, which is valid WAV data only on
  // a little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  std::vector<float> voice(kBlockSamples), instrumental(kBlockSamples);
  std::vector<int16_t> out(kBlockSamples);
  bool voice_ended = false, instrumental_ended = false;
  EnvelopeCursor cursor(envelope);
  uint64_t written = 0, since_progress = 0;
  for (;;) {
    // Each call returns a full block unless its stream has ended, so the same index in both blocks
    // is the same moment in both stems.
    const size_t vs = read_block(voice_fd, voice, voice_ended, cancel);
    const size_t is = read_block(instrumental_fd, instrumental, instrumental_ended, cancel);
    // The loop goes on until both streams are exhausted, so the shorter stem continues as silence
    // under the longer one.
    if (vs == 0 && is == 0) break;
    // With 5,000 voice samples and 8,192 instrumental ones this gives 4,096 frames, and voice
    // samples 5,000 to 8,191 are zeroed below. The division drops a last sample that has no
    // partner.
    const size_t frames = std::max(vs, is) / 2;
    // A block that ended early holds zeros past its samples.
    for (auto [block, got] : {std::pair{&voice, vs}, std::pair{&instrumental, is}})
      if (got < 2 * frames) std::fill(block->begin() + static_cast<std::ptrdiff_t>(got),
                                      block->begin() + static_cast<std::ptrdiff_t>(2 * frames), 0.0f);
    for (size_t j = 0; j < frames; ++j) {
      // The index counts from the start of the render, not of the block, and so never decreases,
      // as the cursor requires.
      const float g = cursor.gain_at(written + j);
      out[2 * j] = mix_sample(voice[2 * j], g, instrumental[2 * j]);
      out[2 * j + 1] = mix_sample(voice[2 * j + 1], g, instrumental[2 * j + 1]);
    }
    write_all(out_fd, out.data(), frames * 4);
    written += frames;
    since_progress += frames;
    // Tested once a block, so the first report comes after 6 blocks, at 24,576 frames, not at
    // exactly 24,000.
    if (since_progress >= kProgressFrames) {
      since_progress = 0;
      progress(written);
    }
  }
  return written;
}

}  // namespace

CustomVoRenderArgs read_custom_vo_args(const Json& v) {
  CustomVoRenderArgs a;
  host::read_record(v, {"CustomVoRenderArgs", true},
                    {{"voicePath", a.voice_path},
                     {"instrumentalPath", a.instrumental_path},
                     {"envelope", a.envelope, [](const Json& j) { return host::read_list(j, read_point); }},
                     {"durationSec", a.duration_sec}});
  return a;
}

uint64_t requested_frames(double seconds) {
  const double frames = std::ceil(std::max(seconds, 0.0) * kRate);
  if (!(frames < 18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(frames);
}

std::vector<std::string> decoder_args(const std::string& stem, double duration_sec) {
  std::vector<std::string> args{"-nostdin", "-v", "error"};
  for (auto& w : export_output::local_input_whitelist()) args.push_back(w);
  // Both stems are brought to the same channel count, rate and sample type, which lets the mixing
  // loop add them index by index. Placed after the input, "-t" limits what is written to the pipe.
  args.insert(args.end(), {"-i", stem, "-map", "0:a:0", "-vn", "-t", ffmpeg_text::decimals(duration_sec), "-ac", "2",
                           "-ar", "48000", "-f", "f32le", "-"});
  return args;
}

std::vector<uint8_t> wav_header(uint32_t data_bytes) {
  std::vector<uint8_t> h;
  h.reserve(44);
  put_tag(h, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes: 192,000 bytes
  // of samples give 192,036.
  put_u32(h, data_bytes + 36);
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  // The 16-byte format chunk follows: PCM, two channels, the rate, bytes a second (192,000), bytes
  // a frame (4) and bits a sample (16). The order and widths are fixed by the format.
  put_u32(h, 16);
  put_u16(h, 1);
  put_u16(h, 2);
  put_u32(h, kRate);
  put_u32(h, kRate * 4);
  put_u16(h, 4);
  put_u16(h, 16);
  put_tag(h, "data");
  put_u32(h, data_bytes);
  return h;
}

void render_blocking(const std::string& ffmpeg, const CustomVoRenderArgs& args, int folder_fd,
                     const std::string& output_name, const RenderProgress& progress, const std::atomic<bool>& cancel) {
  // The envelope and length are refused before a process or a file exists, so these throws have
  // nothing to undo.
  const ConvertedEnvelope envelope = convert_envelope(args.envelope);
  if (!envelope.ok) throw RenderError("Enveloppe audio invalide.");
  if (!std::isfinite(args.duration_sec)) throw RenderError("Durée invalide.");
  // The limit is about 6 h 12 min. A huge finite duration saturates in requested_frames and is
  // refused here too.
  if (requested_frames(args.duration_sec) > kMaxFrames) throw RenderError("Durée trop longue pour un WAV.");

  ChildProcess voice = spawn_decoder(ffmpeg, args.voice_path, args.duration_sec);
  std::optional<ChildProcess> instrumental;
  try {
    instrumental.emplace(spawn_decoder(ffmpeg, args.instrumental_path, args.duration_sec));
  } catch (...) {
    // The first decoder is already running when the second fails to start, and must not be left
    // behind.
    voice.kill_and_reap();
    throw;
  }
  std::optional<std::string> error;
  try {
    if (voice.stdout_fd() < 0 || instrumental->stdout_fd() < 0) throw RenderError("Flux ffmpeg indisponible.");
    // O_EXCL and O_NOFOLLOW make the open fail if the name already exists, even as a link, so no
    // other file is overwritten.
    const int fd = ::openat(folder_fd, output_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) system_failure(errno);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    // This provisional header reserves the first 44 bytes, so the samples land right after it.
    const std::vector<uint8_t> empty = wav_header(0);
    write_all(fd, empty.data(), empty.size());
    const uint64_t frames = stream_mix(voice.stdout_fd(), instrumental->stdout_fd(), envelope.points, fd, progress, cancel);
    const uint64_t data = frames * 4;
    if (data >= (uint64_t{1} << 32)) throw RenderError("Durée trop longue pour un WAV.");
    const std::vector<uint8_t> header = wav_header(static_cast<uint32_t>(data));
    // pwrite puts the final sizes over the provisional header at offset 0; a short write counts as
    // a failure.
    if (::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) system_failure(errno);
  } catch (const std::exception& e) {
    // The error is kept instead of thrown so that both children are still waited for. They are
    // killed first because nobody reads their pipes any more, and a decoder blocked on a full pipe
    // would not exit by itself.
    error = e.what();
    voice.kill_group();
    instrumental->kill_group();
  }
  bool decoded = true;
  for (ChildProcess* child : {&voice, &*instrumental}) {
    try {
      const auto status = child->wait_for(std::chrono::seconds(30));
      // A decoder that has not exited after 30 seconds is killed, and the render counts as failed.
      if (!status) child->kill_and_reap();
      decoded = decoded && status && status->success();
    } catch (const std::exception&) {
      decoded = false;
    }
  }
  // The stored error goes first: decoders killed because of it also end badly, and their message
  // would hide the cause.
  if (error) throw RenderError(*error);
  if (!decoded) throw RenderError("Lecture d'une piste audio impossible.");
}

}  // namespace vm::custom_vo
