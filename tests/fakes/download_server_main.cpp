// The download server's stand-in as a program, for the end-to-end suites that point the
// application's update checks at it:
//   velmaris-fake-download-server [PATH STATUS BODY]...
// serves each PATH with STATUS and BODY, prints its origin on the first line of standard output,
// then answers "hits PATH" lines read from standard input with the number of requests PATH got.
// It ends when standard input closes. A BODY "@<file>" is that file's bytes (an archive made by
// the suite); "{origin}" in any other BODY becomes the server's origin (a manifest naming files
// of this server).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "download_server.hpp"

int main(int argc, char** argv) {
  if ((argc - 1) % 3 != 0) {
    std::fprintf(stderr, "usage: %s [PATH STATUS BODY]...\n", argv[0]);
    return 2;
  }
  vm::fakes::FakeDownloadServer server;
  for (int i = 1; i + 2 < argc; i += 3) {
    vm::fakes::FakeFile file;
    try {
      file.status = std::stoi(argv[i + 1]);
    } catch (const std::exception&) {
      std::fprintf(stderr, "not a status: %s\n", argv[i + 1]);
      return 2;
    }
    std::string body = argv[i + 2];
    if (body.rfind("@", 0) == 0) {
      std::ifstream in(body.substr(1), std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", body.c_str() + 1);
        return 2;
      }
      std::stringstream bytes;
      bytes << in.rdbuf();
      body = bytes.str();
    } else {
      const std::string origin = server.origin();
      for (auto at = body.find("{origin}"); at != std::string::npos; at = body.find("{origin}", at + origin.size()))
        body.replace(at, 8, origin);
    }
    file.body = std::move(body);
    server.serve(argv[i], std::move(file));
  }
  std::cout << server.origin() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("hits ", 0) == 0) std::cout << server.hits(line.substr(5)) << std::endl;
  }
  return 0;
}
