// The loopback media server: the web view reads every local medium (source videos, proxy
// playlists and segments, stems) through it, by absolute path behind a per-launch secret. Four
// guards: it listens on 127.0.0.1 only; the Host must name that address (or localhost) with the
// server's own port; only the web view's own origins get CORS permission; and files are served
// only under the secret. Every refusal of the file route is a 404 with an empty body.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vm::media_server {

class GatedServer;

// 32 lowercase hexadecimal digits: a random version-4 UUID without hyphens.
std::string new_secret();

// The web view's own origins: "velmaris-app://localhost", "http://velmaris-app.localhost" and
// "https://velmaris-app.localhost", compared byte for byte.
bool allowed_origin(std::string_view origin);

// The Host check. The text tested is the Host header when present and made only of visible
// ASCII and tabs (an empty one counts), else the authority of an absolute request target; it
// must be exactly "127.0.0.1:<port>" or "localhost:<port>".
bool loopback_host_allowed(const std::optional<std::string>& host_header, std::string_view target, uint16_t port);

// The path of a request target (absolute or origin form), without its query; "/" when empty.
std::string target_path(std::string_view target);

// The file a request path names under the secret: "/<secret>/<percent-encoded absolute path>",
// decoded once (kept undecoded when the decoded bytes are not UTF-8). nullopt when the path
// lacks that form; the file itself is checked when it is opened.
std::optional<std::string> file_path_for_request(std::string_view path, const std::string& secret);

// The content type named after a file's extension.
std::string media_content_type(std::string_view path);

// Managed state: fixed once set up, so readers take no lock.
struct MediaServer {
  uint16_t port = 0;
  std::shared_ptr<const std::string> secret;
  // "http://127.0.0.1:{port}/{secret}", no trailing slash.
  std::string url() const;
};

// The native audio bridge's relay, GET "/_native_audio/:session/:resource" (each part one path
// segment, percent-decoded). It answers the whole response; the server adds only CORS headers.
using MediaRelayHandler = std::function<void(const std::string& session, const std::string& resource,
                                             const httplib::Request& request, httplib::Response& response)>;

// Managed state: the relay route the audio bridge provides, attached when the server starts.
struct MediaRelayRoute {
  MediaRelayHandler handler;
};

struct MediaServerOptions {
  MediaRelayHandler relay;  // the audio bridge installs it; without one the route is not there
  // Requests answered at once. A streaming answer holds its worker until it ends (or its
  // client stops reading for the write time-out), so there are enough for every stem and video.
  // A connection waiting for its next request holds no worker.
  unsigned workers = 64;
  // Time from a request's first byte to the end of its head; a slower head closes its connection.
  std::chrono::milliseconds head_deadline{5000};
  // Connections open at once from one peer address.
  unsigned connections_per_peer = 128;
};

// The listener and its serving thread. The listener is bound at set-up; if serving ever stops
// on its own, the failure is logged and the listener is bound again on the same port with the
// same secret, so the URL handed to the interface keeps working.
class MediaServerTask {
 public:
  // Binds 127.0.0.1 on a port the system chooses. Throws std::runtime_error
  // "failed to bind media server port: {}".
  MediaServerTask(std::shared_ptr<const std::string> secret, MediaServerOptions options = {});
  ~MediaServerTask();  // stops serving and joins the thread
  MediaServerTask(const MediaServerTask&) = delete;
  MediaServerTask& operator=(const MediaServerTask&) = delete;

  uint16_t port() const { return port_; }
  const std::shared_ptr<const std::string>& secret() const { return secret_; }
  // Starts the serving thread "media-server" (once).
  void start();
  // How many times the listener was bound again after a failure.
  unsigned restarts() const { return restarts_.load(); }
  // Ends the current listener as a failure would (tests of the restart).
  void break_listener();

 private:
  std::unique_ptr<GatedServer> make_server();
  void serve_loop();

  std::shared_ptr<const std::string> secret_;
  MediaServerOptions options_;
  uint16_t port_ = 0;
  std::mutex mutex_;  // guards server_ against break_listener / the destructor
  std::unique_ptr<GatedServer> server_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> loop_done_ = false;
  std::atomic<unsigned> restarts_ = 0;
};

}  // namespace vm::media_server
