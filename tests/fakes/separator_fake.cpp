// A stand-in for the downloaded stem separator, started by the tests as `velmaris-separator-py`.
// It follows the engine's protocol (--model/--ckpt or --pipeline, --in, --out, --out-vocals;
// JSON progress lines on standard output; diagnostics on standard error; exit status) as the
// script named by VELMARIS_FAKE_SEPARATOR asks: one "key=value" per line, in order:
//   args=<path>      write the arguments there, one per line (and the pipeline file's content
//                    after a line "--pipeline-content", when --pipeline is given)
//   out=<text>       one line on standard output
//   err=<n>          n bytes on standard error (in 4 KiB writes)
//   errtext=<text>   text on standard error
//   sleep=<ms>       pause
//   outputs=1        write both stems as the engine does: WAV files of the input's length, rate
//                    and channels (the instrumental the input's samples, the vocals silence; one
//                    second of 44.1-kHz stereo silence each when the input is no PCM WAV);
//                    outputs=part writes only ".part" names
//   exit=<code>      exit with that status
//   worker=<path>    start a worker process (as the real engine's data loaders are) that writes
//                    its pid there and sleeps a minute; it stays in the engine's process group
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pcm {
  std::string fmt;   // the input's "fmt " chunk body
  std::string data;  // its samples
};

uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) | static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

std::string le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The input's format and samples, or one second of 44.1-kHz 16-bit stereo silence.
Pcm read_pcm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string wav = ss.str();
  Pcm pcm;
  if (wav.size() >= 12 && wav.compare(0, 4, "RIFF") == 0 && wav.compare(8, 4, "WAVE") == 0) {
    for (std::size_t at = 12; at + 8 <= wav.size();) {
      const std::string id = wav.substr(at, 4);
      const std::size_t size = le32(wav, at + 4);
      const std::size_t avail = std::min(size, wav.size() - at - 8);
      if (id == "fmt ") pcm.fmt = wav.substr(at + 8, avail);
      if (id == "data") pcm.data = wav.substr(at + 8, avail);
      at += 8 + size + (size & 1);
    }
  }
  if (pcm.fmt.size() < 16) {
    pcm.fmt = le(1, 2) + le(2, 2) + le(44100, 4) + le(44100 * 4, 4) + le(4, 2) + le(16, 2);
    pcm.data.assign(44100 * 4, '\0');
  }
  return pcm;
}

void write_wav(const std::string& path, const Pcm& pcm, bool silent) {
  const std::string data = silent ? std::string(pcm.data.size(), '\0') : pcm.data;
  std::ofstream out(path, std::ios::binary);
  out << "RIFF" << le(static_cast<uint32_t>(4 + 8 + pcm.fmt.size() + 8 + data.size()), 4) << "WAVE";
  out << "fmt " << le(static_cast<uint32_t>(pcm.fmt.size()), 4) << pcm.fmt;
  out << "data" << le(static_cast<uint32_t>(data.size()), 4) << data;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  for (int i = 1; i + 1 < argc; i += 2) opts[argv[i]] = argv[i + 1];
  const char* script = std::getenv("VELMARIS_FAKE_SEPARATOR");
  if (!script) return 90;
  std::ifstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "args") {
      std::ofstream out(value);
      for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
      if (opts.count("--pipeline")) {
        std::ifstream p(opts["--pipeline"]);
        std::stringstream ss;
        ss << p.rdbuf();
        out << "--pipeline-content\n" << ss.str() << "\n";
      }
    } else if (key == "out") {
      std::cout << value << "\n" << std::flush;
    } else if (key == "err") {
      const std::string block(4096, 'e');
      std::size_t n = std::stoul(value);
      while (n > 0) {
        const std::size_t k = std::min(n, block.size());
        if (::write(2, block.data(), k) < 0) return 91;
        n -= k;
      }
    } else if (key == "errtext") {
      std::cerr << value << std::flush;
    } else if (key == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
    } else if (key == "outputs") {
      const std::string suffix = value == "part" ? ".part" : "";
      const Pcm input = read_pcm(opts["--in"]);
      write_wav(opts["--out"] + suffix, input, false);
      write_wav(opts["--out-vocals"] + suffix, input, true);
    } else if (key == "worker") {
      const pid_t pid = ::fork();
      if (pid == 0) {
        { std::ofstream(value + ".tmp") << ::getpid() << "\n"; }
        std::rename((value + ".tmp").c_str(), value.c_str());
        ::sleep(60);
        ::_exit(0);
      }
      if (pid < 0) return 92;
    } else if (key == "exit") {
      return std::stoi(value);
    }
  }
  return 0;
}
