/*
 * Answers the job routes over loopback HTTP with scripted or built-in JSON. Each handler reads the
 * whole request through seen_of(), stores it with record(), and then replies with what answer()
 * takes from the route's script, or with the fallback when nothing is left. mutex_ guards the
 * scripts, the record and the upload counter, and is held only for short steps, not while a body
 * is read. The store is kept by reference and must outlive this server.
 */
#include "job_service.hpp"

#include <httplib.h>

namespace vm::test {

namespace {

FakeJobService::Seen seen_of(const httplib::Request& req, const httplib::ContentReader& reader) {
  FakeJobService::Seen s;
  s.method = req.method;
  s.target = req.target;
  s.authorization = req.get_header_value("Authorization");
  s.content_type = req.get_header_value("Content-Type");
  s.content_length = req.get_header_value("Content-Length");
  if (req.is_multipart_form_data()) {
    // The first callback opens a part and the second appends to the latest one, since a part's
    // content may arrive in several pieces. Multipart requests leave s.body empty, and others
    // leave s.parts empty.
    reader(
        [&](const httplib::MultipartFormData& f) {
          s.parts.push_back({f.name, f.filename, f.content_type, ""});
          return true;
        },
        [&](const char* data, size_t n) {
          s.parts.back().content.append(data, n);
          return true;
        });
  } else {
    reader([&](const char* data, size_t n) {
      s.body.append(data, n);
      return true;
    });
  }
  return s;
}

}  // namespace

FakeJobService::FakeJobService(FakePresignedStore& store) : store_(store), server_(std::make_unique<httplib::Server>()) {
  auto reply = [](httplib::Response& res, const Answer& a) {
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    res.set_content(a.body, "application/json");
  };
  server_->Post("/api/v1/separations/upload-url", [this, reply](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    record(seen_of(req, reader));
    std::string key;
    {
      // The lock covers only the counter: answer() takes the same non-recursive mutex, so holding
      // it until the reply would deadlock.
      std::lock_guard l(mutex_);
      key = "up-" + std::to_string(++uploads_);
    }
    // The ticket is made even if a scripted answer replaces it, so after one scripted failure the
    // next ticket is "up-2".
    const std::string ticket = std::string("{\"uploadId\":\"") + key + "\",\"uploadUrl\":\"" + store_.presign(key) +
                               "\",\"uploadToken\":\"utok-" + key + "-secret\"}";
    reply(res, answer("upload-url", {200, ticket}));
  });
  server_->Post("/api/v1/separations", [this, reply](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    record(seen_of(req, reader));
    reply(res, answer("separations", {201, R"({"jobId":"job-1","status":"queued","wsUrl":"ws://x/ws/jobs/job-1"})"}));
  });
  // Any job id matches and gets 204 by default, known or not; the id can be checked in the
  // recorded target.
  server_->Delete("/api/v1/separations/(.*)", [this, reply](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    record(seen_of(req, reader));
    reply(res, answer("cancel", {204, ""}));
  });
  server_->Post("/api/v1/transcriptions", [this, reply](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    record(seen_of(req, reader));
    reply(res, answer("transcriptions", {201, R"({"jobId":"tr-1","status":"queued","wsUrl":"ws://x/ws/tr-1"})"}));
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeJobService::~FakeJobService() {
  // Stopping makes listen_after_bind() return, which lets the join finish.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeJobService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeJobService::script(const std::string& route, std::vector<Answer> answers) {
  std::lock_guard l(mutex_);
  // Replaces whatever was left of an earlier script; an empty list brings the fallback back.
  scripts_[route] = std::deque<Answer>(answers.begin(), answers.end());
}

FakeJobService::Answer FakeJobService::answer(const std::string& route, Answer fallback) {
  std::lock_guard l(mutex_);
  auto it = scripts_.find(route);
  if (it == scripts_.end() || it->second.empty()) return fallback;
  // Each answer is used once: with two scripted, the third request gets the fallback.
  Answer a = it->second.front();
  it->second.pop_front();
  return a;
}

void FakeJobService::record(Seen s) {
  std::lock_guard l(mutex_);
  seen_.push_back(std::move(s));
}

std::vector<FakeJobService::Seen> FakeJobService::seen() const {
  std::lock_guard l(mutex_);
  return seen_;
}

// Filters a copy, so no lock is held while matching. It is a plain prefix test: "POST
// /api/v1/separations" also returns the requests to "/api/v1/separations/upload-url".
std::vector<FakeJobService::Seen> FakeJobService::seen(const std::string& prefix) const {
  std::vector<Seen> out;
  for (auto& s : seen())
    if ((s.method + " " + s.target).rfind(prefix, 0) == 0) out.push_back(s);
  return out;
}

}  // namespace vm::test
