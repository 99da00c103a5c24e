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
//   outputs=1        write both output files (non-empty); outputs=part writes only ".part" names
//   exit=<code>      exit with that status
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
      std::ofstream(opts["--out"] + suffix) << "RIFF instrumental";
      std::ofstream(opts["--out-vocals"] + suffix) << "RIFF vocals";
    } else if (key == "exit") {
      return std::stoi(value);
    }
  }
  return 0;
}
