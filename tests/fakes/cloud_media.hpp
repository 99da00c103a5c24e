// A stand-in of the cloud media proxy on 127.0.0.1 (a free port, in-process): HLS bundles at
// "/api/v1/projects/{p}/media/proxy/{b}/{name}" behind a bearer token, with Range, and faults
// scripted per request of a name (a status, a late head, a body cut, stalled or ended short).
// The service's other REST paths are routes a test adds (`route`): every call under "/api/" is
// recorded, its bearer checked (401 without it), and answered by the first route matching it.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace vm::test {

class FakeCloudMedia {
 public:
  struct Step {
    int status = 0;                         // a bare answer with this status (0: serve the bytes)
    std::chrono::milliseconds head_delay{0};  // before the answer's head
    size_t break_after = SIZE_MAX;          // the connection closes after this many body bytes
    std::chrono::milliseconds stall{0};     // ... after waiting this long at that point
    size_t short_body = SIZE_MAX;           // a body without length that ends after this many bytes
    bool full_answer = false;               // answers 200 with everything even to a Range request
    size_t shift = 0;                       // a 206 that starts this many bytes later than asked
    std::function<void()> before_head;      // run once the request is seen, before the answer
  };
  struct Seen {
    std::string path;           // "{p}/{b}/{name}"
    std::string authorization;  // the header as received
    std::string range;
  };
  // One call of a REST route, as received.
  struct Call {
    std::string method;
    std::string target;  // path and query, as sent
    std::string path;    // decoded path
    std::string authorization;
    std::string content_type;
    std::string body;
  };
  // Answers a call whose bearer was accepted; `matches` holds the pattern's groups.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit FakeCloudMedia(std::string token);
  ~FakeCloudMedia();
  FakeCloudMedia(const FakeCloudMedia&) = delete;
  FakeCloudMedia& operator=(const FakeCloudMedia&) = delete;

  std::string origin() const;  // "http://127.0.0.1:{port}"
  void set_token(std::string token);
  void put(const std::string& project, const std::string& bundle, const std::string& name, std::string bytes);
  // Every regular file of a folder, under its own name.
  void put_folder(const std::string& project, const std::string& bundle, const std::string& dir);
  // Steps taken one per request of that name; requests past the script are served normally.
  void script(const std::string& name, std::vector<Step> steps);
  std::vector<Seen> seen() const;
  size_t requests(const std::string& name) const;
  // A REST route: `method` ("GET", "POST", "PUT", "PATCH", "DELETE") and an ECMAScript pattern
  // matched against the whole decoded path. Later routes of the same pattern come first, so a
  // test can replace an answer. `open` routes skip the bearer check.
  void route(const std::string& method, const std::string& pattern, Handler handler, bool open = false);
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  std::string token_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;  // "{p}/{b}/{name}"
  std::map<std::string, std::deque<Step>> scripts_;
  std::vector<Seen> seen_;
  struct Route;
  std::vector<std::shared_ptr<Route>> routes_;
  std::vector<Call> calls_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vm::test
