// The pre-mix of takes: every take whose file our own reader fully understands (RIFF/WAVE,
// integer PCM of 16, 24 or 32 bits or 32-bit float, 48 kHz, mono or stereo) is trimmed, delayed,
// scaled and panned here with the numbers of its chain in the mix graph, in FFmpeg's own float
// arithmetic (the three-decimal gain and pan, mono made stereo at 1/sqrt(2)), and summed into
// one stereo float stream that FFmpeg reads as a single input. FFmpeg then opens and filters
// only the takes left over, so the mix costs one input whatever the number of takes.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/dub_export/mix_graph.hpp"

namespace vm::dub_export {

inline constexpr uint32_t kMixRate = 48000;

// A read failure of a take while the stream is written; what() is the command's error text.
struct PremixError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The sample layout of a WAV file as FFmpeg decodes it.
struct WavLayout {
  enum class Sample { Int16, Int24, Int32, Float32 };
  Sample sample = Sample::Float32;
  uint16_t channels = 1;
  uint64_t data_offset = 0;  // first byte of the samples
  uint64_t frames = 0;       // whole frames in the data chunk (and in the file)
  uint32_t frame_bytes() const;
};

// The layout when the file is one the pre-mix reproduces exactly, else none (the take then
// keeps its chain in the graph). Reads the header only.
std::optional<WavLayout> read_premix_layout(const std::string& path);

// One take placed in the pre-mix, in frames of 48 kHz.
struct PremixTake {
  std::string path;
  WavLayout layout;
  uint64_t first_frame = 0;  // source frame the take starts at (the trim)
  uint64_t end_frame = 0;    // source frame after the last one used
  uint64_t start = 0;        // mix frame the take starts at (the delay)
  float gain = 1.0f;
  std::optional<std::pair<float, float>> pan;
};

// The takes sorted into what the pre-mix carries and what keeps a chain of its own (in list order).
struct PremixSplit {
  std::vector<PremixTake> premixed;
  std::vector<DubTakeInput> chained;
};
PremixSplit split_for_premix(const std::vector<DubTakeInput>& takes);

// What one FFmpeg run's pre-mix input carries.
struct PremixFeed {
  std::vector<PremixTake> takes;
  uint64_t frames = 0;
};

// The length of the pre-mix stream in frames: the end of its last take, cut at `base_frames`
// when the base's length is known.
uint64_t premix_frames(const std::vector<PremixTake>& takes, std::optional<uint64_t> base_frames);

// Writes the interleaved stereo float stream (native little-endian f32) of `takes` into `fd` (a
// stream socket: a reader that goes away ends the writing quietly) until `frames` frames are
// written or `stop` is raised. Throws PremixError when a take cannot be read.
void write_premix(const std::vector<PremixTake>& takes, uint64_t frames, int fd, const std::atomic<bool>& stop);

// The same sum into memory (tests and the benchmark compare it with FFmpeg's mix).
std::vector<float> render_premix(const std::vector<PremixTake>& takes, uint64_t frames);

}  // namespace vm::dub_export
