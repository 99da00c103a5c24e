/*
 * Runs a local HTTP server that serves media files from memory and answers other API calls through
 * routes set by the test. A media request is recorded, takes the next scripted step for its file
 * name, and is then answered normally or with the delay, status, wrong range or broken body which
 * that step asks for. Other calls under /api/ are recorded and handed to the newest matching
 * route. The server's threads and the test share the files, scripts, routes and records under one
 * mutex, which is released before an answer is sent or a test's callback runs.
 */
#include "cloud_media.hpp"

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace vm::test {

namespace {

std::string content_type(const std::string& name) {
  if (name.ends_with(".m3u8")) return "application/vnd.apple.mpegurl";
  if (name.ends_with(".ts")) return "video/mp2t";
  return "application/octet-stream";
}

// "bytes=a-b" or "bytes=a-"; false when absent or another form.
bool parse_range(const std::string& v, size_t size, size_t& first, size_t& last) {
  if (!v.starts_with("bytes=")) return false;
  const auto dash = v.find('-', 6);
  if (dash == std::string::npos) return false;
  first = std::stoull(v.substr(6, dash - 6));
  last = dash + 1 < v.size() ? std::stoull(v.substr(dash + 1)) : size - 1;
  // An end past the file is cut to its last byte: "bytes=900-5000" of 1000 bytes gives 900 to 999.
  last = std::min(last, size - 1);
  return true;
}

}  // namespace

// Held by shared pointer, so a request can go on using its route after the lock is released.
struct FakeCloudMedia::Route {
  std::string method;
  std::regex pattern;
  Handler handler;
  bool open;
};

FakeCloudMedia::FakeCloudMedia(std::string token) : token_(std::move(token)), server_(std::make_unique<httplib::Server>()) {
  // Registered before the general /api/ handlers, because httplib takes the first pattern that
  // matches.
  server_->Get(R"(/api/v1/projects/([^/]+)/media/proxy/([^/]+)/([^/]+))", [this](const httplib::Request& req,
                                                                                 httplib::Response& res) {
    const std::string key = std::string(req.matches[1]) + "/" + std::string(req.matches[2]) + "/" +
                            std::string(req.matches[3]);
    const std::string name = req.matches[3];
    Step step;
    // Shares ownership of the bytes, so a put() that replaces the file does not disturb an answer
    // still being sent.
    std::shared_ptr<const std::string> file;
    bool authorized;
    {
      std::lock_guard<std::mutex> l(mutex_);
      // Recorded before any check, so refused and failed requests appear in seen() too.
      seen_.push_back({key, req.get_header_value("Authorization"), req.get_header_value("Range")});
      // Scripts go by file name alone, whatever the project or bundle. Each request uses up one
      // step, and normal answers resume when none is left.
      if (auto it = scripts_.find(name); it != scripts_.end() && !it->second.empty()) {
        step = it->second.front();
        it->second.pop_front();
      }
      authorized = req.get_header_value("Authorization") == "Bearer " + token_;
      if (auto it = files_.find(key); it != files_.end()) file = it->second;
    }
    // The fake answers ranges itself.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (step.head_delay.count() > 0) std::this_thread::sleep_for(step.head_delay);
    if (step.before_head) step.before_head();
    // A scripted status wins over the token and file checks.
    if (step.status != 0) {
      res.status = step.status;
      return;
    }
    if (!authorized) {
      res.status = 401;
      return;
    }
    if (!file) {
      res.status = 404;
      return;
    }
    size_t first = 0, last = file->size() - 1;
    // With full_answer the Range header is ignored, and the client gets the whole file with status
    // 200.
    const bool ranged = !step.full_answer && req.has_header("Range") &&
                        parse_range(req.get_header_value("Range"), file->size(), first, last);
    if (ranged && first >= file->size()) {
      res.status = 416;
      return;
    }
    // Moves the start after the range was checked, in both the header and the bytes: 100-199 with
    // a shift of 10 is answered as 110-199, 90 bytes.
    first += step.shift;
    res.status = ranged ? 206 : 200;
    if (ranged)
      res.set_header("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(file->size()));
    res.set_header("Accept-Ranges", "bytes");
    if (step.short_body != SIZE_MAX) {
      // No length announced: the body just ends (cleanly) before the range it claimed.
      const size_t n = std::min(last - first + 1, step.short_body);
      res.set_chunked_content_provider(content_type(name), [file, first, n](size_t offset, httplib::DataSink& sink) {
        if (offset >= n) {
          sink.done();
          return true;
        }
        return sink.write(file->data() + first + offset, std::min(n - offset, size_t(16384)));
      });
      return;
    }
    const size_t length = last - first + 1;
    const size_t cut = step.break_after;
    const auto stall = step.stall;
    // Announces the full length even when the body will be cut, so the client can tell that bytes
    // are missing.
    res.set_content_provider(length, content_type(name),
                             [file, first, cut, stall](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Once cut bytes are out, the connection is held open for the
                               // stall, or until the client leaves. Returning false then breaks it
                               // off.
                               if (offset >= cut) {
                                 const auto until = std::chrono::steady_clock::now() + stall;
                                 while (std::chrono::steady_clock::now() < until && sink.is_writable())
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 return false;
                               }
                               // Pieces stop exactly at the cut: a break after 20000 bytes sends
                               // 16384 and then 3616.
                               const size_t n = std::min({length, cut - offset, size_t(16384)});
                               return sink.write(file->data() + first + offset, n);
                             });
  });
  const auto api = [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Route> found;
    std::smatch m;
    bool authorized;
    {
      std::lock_guard<std::mutex> l(mutex_);
      calls_.push_back({req.method, req.target, req.path, req.get_header_value("Authorization"),
                        req.get_header_value("Content-Type"), req.body});
      authorized = req.get_header_value("Authorization") == "Bearer " + token_;
      // Searched from the newest, so a test can override an earlier route by adding another for
      // the same path.
      for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
        if ((*it)->method == req.method && std::regex_match(req.path, m, (*it)->pattern)) {
          found = *it;
          break;
        }
    }
    if (!found) {
      res.status = 404;
      return;
    }
    // Open routes answer without a token. An unknown path has already got its 404 by now, whatever
    // the token.
    if (!found->open && !authorized) {
      res.status = 401;
      res.set_content(R"({"error":"Unauthorized"})", "application/json");
      return;
    }
    // Handlers read their groups from the request, as httplib's own routes do.
    auto& matches = const_cast<httplib::Request&>(req).matches;
    // Matched again because the request still holds the groups of the general /api/ pattern.
    std::regex_match(req.path, matches, found->pattern);
    // Runs without the lock, so a handler may itself call put(), route() or set_token().
    found->handler(req, res);
  };
  const std::string any_api = R"(/api/.*)";
  server_->Get(any_api, api);
  server_->Post(any_api, api);
  server_->Put(any_api, api);
  server_->Patch(any_api, api);
  server_->Delete(any_api, api);
  // Binding before the thread starts fixes the port, so origin() is right as soon as the
  // constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCloudMedia::~FakeCloudMedia() {
  // Stopping makes the listening call return; without that the join would wait forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeCloudMedia::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeCloudMedia::set_token(std::string token) {
  std::lock_guard<std::mutex> l(mutex_);
  token_ = std::move(token);
}

void FakeCloudMedia::put(const std::string& project, const std::string& bundle, const std::string& name,
                         std::string bytes) {
  std::lock_guard<std::mutex> l(mutex_);
  // Replaces a file already stored under the same key.
  files_[project + "/" + bundle + "/" + name] = std::make_shared<const std::string>(std::move(bytes));
}

void FakeCloudMedia::put_folder(const std::string& project, const std::string& bundle, const std::string& dir) {
  // Takes the folder's own files and does not descend into subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    put(project, bundle, entry.path().filename().string(), bytes.str());
  }
}

void FakeCloudMedia::script(const std::string& name, std::vector<Step> steps) {
  std::lock_guard<std::mutex> l(mutex_);
  // Replaces any steps still waiting for that name.
  scripts_[name] = std::deque<Step>(steps.begin(), steps.end());
}

std::vector<FakeCloudMedia::Seen> FakeCloudMedia::seen() const {
  std::lock_guard<std::mutex> l(mutex_);
  return seen_;
}

// The pattern must match the whole path, not just a part of it.
void FakeCloudMedia::route(const std::string& method, const std::string& pattern, Handler handler, bool open) {
  std::lock_guard<std::mutex> l(mutex_);
  routes_.push_back(std::make_shared<Route>(Route{method, std::regex(pattern), std::move(handler), open}));
}

std::vector<FakeCloudMedia::Call> FakeCloudMedia::calls() const {
  std::lock_guard<std::mutex> l(mutex_);
  return calls_;
}

size_t FakeCloudMedia::requests(const std::string& name) const {
  std::lock_guard<std::mutex> l(mutex_);
  // The slash keeps "a.ts" from also counting "ba.ts". Requests from all projects and bundles are
  // added together.
  return std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.path.ends_with("/" + name); });
}

}  // namespace vm::test
