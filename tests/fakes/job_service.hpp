// A stand-in of the cloud service's job endpoints on 127.0.0.1 (a free port per instance,
// in-process): the separation upload address (a ticket on a FakePresignedStore), job creation
// by JSON or multipart, job cancellation, and transcription creation, each answer scriptable
// per route, every request recorded with its raw target and headers.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "presigned_store.hpp"

namespace httplib {
class Server;
}

namespace vm::test {

class FakeJobService {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string location{};  // a Location header, for redirects
  };
  struct Part {
    std::string name, filename, content_type, content;
  };
  struct Seen {
    std::string method;
    std::string target;  // as sent, percent-encoding kept
    std::string authorization;
    std::string content_type;
    std::string content_length;  // "" when absent
    std::string body;            // JSON bodies
    std::vector<Part> parts;     // multipart bodies, in order
  };
  // Routes: "upload-url", "separations", "cancel", "transcriptions".
  explicit FakeJobService(FakePresignedStore& store);
  ~FakeJobService();
  FakeJobService(const FakeJobService&) = delete;
  FakeJobService& operator=(const FakeJobService&) = delete;

  std::string origin() const;
  void script(const std::string& route, std::vector<Answer> answers);
  std::vector<Seen> seen() const;
  std::vector<Seen> seen(const std::string& method_and_path_prefix) const;  // "POST /api/v1/separations"

 private:
  Answer answer(const std::string& route, Answer fallback);
  void record(Seen s);

  FakePresignedStore& store_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> scripts_;
  std::vector<Seen> seen_;
  int uploads_ = 0;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vm::test
