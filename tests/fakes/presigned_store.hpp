// A stand-in of a presigned object store on 127.0.0.1 (a free port per instance, in-process):
// one PUT per presigned address, whose signature must match and which must carry no
// Authorization; the objects are kept and served back by GET, with answers scripted per object
// (a status and text, no Content-Length, a body cut short or stalled midway).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vm::test {

class FakePresignedStore {
 public:
  struct Step {
    int status = 0;                     // answer this status with `text` (0: serve or keep the object)
    std::string text{};
    std::string content_type{};         // of a scripted text answer
    bool no_length = false;             // GET: the object sent chunked, without Content-Length
    size_t stall_after = SIZE_MAX;      // GET: after this many bytes the answer waits until the store stops
    size_t cut_after = SIZE_MAX;        // GET: the connection closes after this many bytes
    size_t put_stall_after = SIZE_MAX;  // PUT: past this many bytes the store reads no more until it stops
  };
  struct Seen {
    std::string method;
    std::string key;
    std::string authorization;  // "" when absent
    std::string content_type;
    std::optional<uint64_t> content_length;  // the request's declared length
    uint64_t bytes = 0;                      // body bytes received
    bool signed_ok = false;
  };

  // `keep_bodies` false only counts the bytes of PUTs (for uploads of a gigabyte).
  explicit FakePresignedStore(bool keep_bodies = true);
  ~FakePresignedStore();
  FakePresignedStore(const FakePresignedStore&) = delete;
  FakePresignedStore& operator=(const FakePresignedStore&) = delete;

  std::string origin() const;  // "http://127.0.0.1:{port}"
  // The address that accepts one PUT of `key` (its signature in the query).
  std::string presign(const std::string& key) const;
  // An object served by GET at origin() + "/objects/" + key.
  void put_object(const std::string& key, std::string bytes);
  std::optional<std::string> object(const std::string& key) const;
  // Steps taken one per request of that key; later requests are served normally.
  void script(const std::string& key, std::vector<Step> steps);
  std::vector<Seen> seen() const;

 private:
  std::optional<Step> next_step(const std::string& key);
  bool wait_for_stop();

  const bool keep_bodies_;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<const std::string>> objects_;
  std::map<std::string, std::deque<Step>> scripts_;
  std::vector<Seen> seen_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vm::test
