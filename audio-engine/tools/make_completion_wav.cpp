// Writes the completion chime: a two-note bell figure, 48,951 frames of 24-bit stereo PCM at
// 44,100 Hz, in a WAV laid out with a "bext" and a "junk" chunk before "data" so that the PCM
// starts at byte 690. The engine embeds the file and the interface serves it as
// "/completion.wav"; run this only to remake it:
//   velmaris_make_completion_wav ui/static/completion.wav
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 48951;
constexpr uint32_t kDataBytes = kFrames * 6;
constexpr uint32_t kBextBytes = 602;
constexpr uint32_t kJunkBytes = 28;
constexpr uint32_t kFileBytes = 12 + (8 + 16) + (8 + kBextBytes) + (8 + kJunkBytes) + (8 + kDataBytes);

void put_u16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(v & 0xff);
  b.push_back(v >> 8);
}
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}
void put_tag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
void put_text(std::vector<uint8_t>& b, const char* text, size_t width) {
  const size_t n = std::min(std::strlen(text), width);
  b.insert(b.end(), text, text + n);
  b.insert(b.end(), width - n, 0);
}

struct Note {
  double start;  // seconds
  double freq;   // Hz
  double left;
  double right;
};

// A struck bell: a fundamental with two soft harmonics and a slightly sharp upper partial,
// a 4 ms attack and an exponential decay.
double bell(double t, double freq) {
  if (t < 0) return 0;
  const double attack = std::min(t / 0.004, 1.0);
  const double two_pi = 6.283185307179586;
  const double body = std::sin(two_pi * freq * t) * std::exp(-t / 0.38) +
                      0.28 * std::sin(two_pi * 2.0 * freq * t) * std::exp(-t / 0.22) +
                      0.10 * std::sin(two_pi * 3.01 * freq * t) * std::exp(-t / 0.12);
  return attack * body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
    return 2;
  }
  const Note notes[] = {{0.000, 659.255, 1.00, 0.78}, {0.115, 987.767, 0.78, 1.00}};
  std::vector<double> left(kFrames), right(kFrames);
  double peak = 0;
  for (uint32_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double l = 0, r = 0;
    for (const auto& n : notes) {
      const double v = bell(t - n.start, n.freq);
      l += v * n.left;
      r += v * n.right;
    }
    // The last 120 ms fade to silence so the sound never ends on a click.
    const double tail = (static_cast<double>(kFrames - 1 - i)) / (0.120 * kRate);
    const double fade = std::min(tail, 1.0);
    left[i] = l * fade;
    right[i] = r * fade;
    peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  }
  const double scale = 0.70 / peak;  // about -3 dBFS at the loudest sample

  std::vector<uint8_t> b;
  b.reserve(kFileBytes);
  put_tag(b, "RIFF");
  put_u32(b, kFileBytes - 8);
  put_tag(b, "WAVE");
  put_tag(b, "fmt ");
  put_u32(b, 16);
  put_u16(b, 1);             // PCM
  put_u16(b, 2);             // channels
  put_u32(b, kRate);
  put_u32(b, kRate * 6);     // bytes per second
  put_u16(b, 6);             // block
  put_u16(b, 24);            // bits per sample
  put_tag(b, "bext");
  put_u32(b, kBextBytes);
  put_text(b, "Velmaris completion chime", 256);
  put_text(b, "Velmaris", 32);
  put_text(b, "velmaris-completion", 32);
  put_text(b, "2024-01-01", 10);
  put_text(b, "00:00:00", 8);
  put_u32(b, 0);             // time reference, low
  put_u32(b, 0);             // time reference, high
  put_u16(b, 2);             // version
  b.insert(b.end(), 64 + 10 + 180, 0);  // UMID, loudness fields, reserved
  put_tag(b, "junk");
  put_u32(b, kJunkBytes);
  b.insert(b.end(), kJunkBytes, 0);
  put_tag(b, "data");
  put_u32(b, kDataBytes);
  if (b.size() != 690) {
    std::fprintf(stderr, "header is %zu bytes, expected 690\n", b.size());
    return 1;
  }
  for (uint32_t i = 0; i < kFrames; ++i) {
    for (double v : {left[i], right[i]}) {
      const long s = std::lround(std::clamp(v * scale, -1.0, 1.0) * 8388607.0);
      const auto u = static_cast<uint32_t>(static_cast<int32_t>(s));
      b.push_back(u & 0xff);
      b.push_back((u >> 8) & 0xff);
      b.push_back((u >> 16) & 0xff);
    }
  }
  if (b.size() != kFileBytes) {
    std::fprintf(stderr, "file is %zu bytes, expected %u\n", b.size(), kFileBytes);
    return 1;
  }

  const std::string target = argv[1];
  const std::string tmp = target + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(tmp.c_str());
    return 1;
  }
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
    if (n <= 0) {
      std::perror(tmp.c_str());
      ::close(fd);
      ::unlink(tmp.c_str());
      return 1;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
    std::perror(target.c_str());
    ::unlink(tmp.c_str());
    return 1;
  }
  return 0;
}
