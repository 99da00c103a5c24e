/*
 * Runs an httplib server on its own thread and plays the object store through one PUT handler and
 * one GET handler. A request first takes the next scripted step of its key, is recorded in seen_,
 * and is then answered by that step or from objects_. The handlers and the test's own calls share
 * objects_, scripts_, seen_ and stopping_ under mutex_. Stalled handlers sleep on stop_cv_ until
 * the destructor sets stopping_, which must happen before the server is stopped and joined.
 */
#include "presigned_store.hpp"

#include <httplib.h>

#include <algorithm>

namespace vm::test {

namespace {

// Depends on the key alone, so presign() and the PUT handler agree without shared state, and an
// address signed for one key does not fit another.
std::string signature_of(const std::string& key) { return "sig-" + std::to_string(std::hash<std::string>{}(key)); }

}  // namespace

FakePresignedStore::FakePresignedStore(bool keep_bodies) : keep_bodies_(keep_bodies), server_(std::make_unique<httplib::Server>()) {
  server_->Put("/objects/(.+)", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
    Seen s;
    s.method = "PUT";
    s.key = req.matches[1];
    s.authorization = req.get_header_value("Authorization");
    s.content_type = req.get_header_value("Content-Type");
    if (req.has_header("Content-Length")) s.content_length = std::stoull(req.get_header_value("Content-Length"));
    s.signed_ok = req.get_param_value("X-Amz-Signature") == signature_of(s.key);
    auto body = std::make_shared<std::string>();
    // Taken before the body is read because the step may stall the reading. The step is used up
    // even if the upload is refused later.
    const auto step = next_step(s.key);
    const size_t stall_after = step ? step->put_stall_after : SIZE_MAX;
    reader([&](const char* data, size_t n) {
      s.bytes += n;
      if (keep_bodies_) body->append(data, n);
      // Strictly greater: with put_stall_after = 1000, a total of exactly 1000 bytes reads on, and
      // the piece that brings it to 1001 or more blocks here.
      if (s.bytes > stall_after) return wait_for_stop();
      return true;
    });
    {
      std::lock_guard l(mutex_);
      // Recorded after the body so that bytes is final; a stalled upload therefore shows up in
      // seen() when the store stops.
      seen_.push_back(s);
    }
    // A scripted status comes before the signature check, and the object is not kept.
    if (step && step->status) {
      res.status = step->status;
      res.set_content(step->text, step->content_type.empty() ? "text/plain" : step->content_type.c_str());
      return;
    }
    if (!s.signed_ok || !s.authorization.empty()) {
      res.status = 403;
      res.set_content("<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml");
      return;
    }
    {
      std::lock_guard l(mutex_);
      // With keep_bodies_ false this stores an empty string, so object() still tells that the
      // upload was accepted.
      objects_[s.key] = body;
    }
    res.status = 200;
  });

  server_->Get("/objects/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
    Seen s;
    s.method = "GET";
    s.key = req.matches[1];
    s.authorization = req.get_header_value("Authorization");
    const auto step = next_step(s.key);
    std::shared_ptr<const std::string> bytes;
    {
      std::lock_guard l(mutex_);
      seen_.push_back(s);
      // Shares the bytes rather than copying them; a later put_object() swaps the map entry while
      // this answer keeps its own.
      if (auto it = objects_.find(s.key); it != objects_.end()) bytes = it->second;
    }
    if (step && step->status) {
      res.status = step->status;
      res.set_content(step->text, step->content_type.empty() ? "text/plain" : step->content_type.c_str());
      return;
    }
    if (!bytes) {
      res.status = 404;
      res.set_content("NoSuchKey", "text/plain");
      return;
    }
    const Step how = step.value_or(Step{});
    // For a 100-byte object with stall_after 40 and cut_after 60 the limit is 40, and the branches
    // below then pick the stall.
    const size_t limit = std::min({bytes->size(), how.stall_after, how.cut_after});
    // Captures by value, since httplib calls it repeatedly with a growing offset after the handler
    // has returned.
    auto provide = [this, bytes, how, limit](size_t offset, httplib::DataSink& sink) {
      if (offset < limit) {
        sink.write(bytes->data() + offset, std::min<size_t>(limit - offset, 64 * 1024));
        return true;
      }
      if (offset < bytes->size() && how.stall_after != SIZE_MAX && offset >= how.stall_after) {
        wait_for_stop();
        return false;
      }
      if (offset < bytes->size()) return false;  // cut: the connection closes short
      sink.done();
      return true;
    };
    if (how.no_length)
      res.set_chunked_content_provider("audio/wav", provide);
    else
      res.set_content_provider(bytes->size(), "audio/wav",
                               [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
  });

  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePresignedStore::~FakePresignedStore() {
  {
    // Stalled handlers must wake first, or the join below would wait for them without end.
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

bool FakePresignedStore::wait_for_stop() {
  std::unique_lock l(mutex_);
  stop_cv_.wait(l, [this] { return stopping_; });
  return false;
}

std::string FakePresignedStore::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakePresignedStore::presign(const std::string& key) const {
  return origin() + "/objects/" + key + "?X-Amz-Expires=900&X-Amz-Signature=" + signature_of(key);
}

void FakePresignedStore::put_object(const std::string& key, std::string bytes) {
  std::lock_guard l(mutex_);
  objects_[key] = std::make_shared<const std::string>(std::move(bytes));
}

std::optional<std::string> FakePresignedStore::object(const std::string& key) const {
  std::lock_guard l(mutex_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return *it->second;
}

void FakePresignedStore::script(const std::string& key, std::vector<Step> steps) {
  std::lock_guard l(mutex_);
  // Replaces whatever steps were left for the key.
  scripts_[key] = std::deque<Step>(steps.begin(), steps.end());
}

std::vector<FakePresignedStore::Seen> FakePresignedStore::seen() const {
  std::lock_guard l(mutex_);
  return seen_;
}

// PUT and GET of a key draw from the same queue: after two scripted steps the third request gets
// nullopt.
std::optional<FakePresignedStore::Step> FakePresignedStore::next_step(const std::string& key) {
  std::lock_guard l(mutex_);
  auto it = scripts_.find(key);
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  Step s = it->second.front();
  it->second.pop_front();
  return s;
}

}  // namespace vm::test
