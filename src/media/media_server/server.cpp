#include "media/media_server/server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <vector>

#include "media/media_server/byte_ranges.hpp"
#include "media/media_server/gate_stream.hpp"
#include "media/media_server/request_gate.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/thread_name.hpp"
#include "velmaris/host/config.hpp"

namespace vm::media_server {

namespace {

constexpr std::string_view kLogTarget = "velmaris::media_server";
constexpr std::size_t kReadChunk = 1024 * 1024;
constexpr std::string_view kRelayPrefix = "/_native_audio/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%" followed by two hexadecimal digits becomes that byte; everything else stays.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Compares every byte whatever the differences, so the time does not tell where they are.
bool equal_constant_time(std::string_view a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool visible_ascii_or_tab(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

// "scheme://authority..." -> the position just past "://", or npos for an origin-form target.
std::size_t authority_start(std::string_view target) {
  const auto sep = target.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::string_view::npos;
  for (char c : target.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
  return sep + 3;
}

std::optional<std::string> target_authority(std::string_view target) {
  const auto start = authority_start(target);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = target.substr(start);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct OpenFile {
  int fd = -1;
  uint64_t size = 0;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the file for reading when it is a regular file (links followed). O_NONBLOCK keeps a
// FIFO of that name from blocking the open; it does not change reads of a regular file.
std::shared_ptr<OpenFile> open_regular_file(const std::string& path) {
  auto file = std::make_shared<OpenFile>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file->fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  file->size = static_cast<uint64_t>(st.st_size);
  return file;
}

void refuse(httplib::Response& res, int status) {
  res.status = status;
  res.body.clear();
  res.set_header("Content-Length", "0");
}

void add_cors_headers(const httplib::Request& req, httplib::Response& res) {
  res.set_header("Vary", "origin, access-control-request-method, access-control-request-headers");
  const std::string origin = req.get_header_value("Origin");
  if (req.has_header("Origin") && allowed_origin(origin)) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Expose-Headers", "*");
  }
}

bool is_preflight(const httplib::Request& req) {
  return req.method == "OPTIONS" && req.has_header("Origin") && req.has_header("Access-Control-Request-Method");
}

void answer_preflight(const httplib::Request& req, httplib::Response& res) {
  res.status = 200;
  res.set_header("Vary", "origin, access-control-request-method, access-control-request-headers");
  const std::string origin = req.get_header_value("Origin");
  if (allowed_origin(origin)) res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Allow-Methods", "*");
  res.set_header("Access-Control-Allow-Headers", "*");
  res.set_header("Content-Length", "0");
}

// "/_native_audio/<session>/<resource>" with both segments non-empty.
bool match_relay(const std::string& path, std::string& session, std::string& resource) {
  if (!std::string_view(path).starts_with(kRelayPrefix)) return false;
  const std::string_view rest = std::string_view(path).substr(kRelayPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= rest.size()) return false;
  const std::string_view second = rest.substr(slash + 1);
  if (second.find('/') != std::string_view::npos) return false;
  session = percent_decode(rest.substr(0, slash));
  resource = percent_decode(second);
  return true;
}

void serve_file(const std::string& secret, const httplib::Request& req, httplib::Response& res) {
  const auto file_path = file_path_for_request(target_path(req.target), secret);
  std::shared_ptr<OpenFile> file = file_path ? open_regular_file(*file_path) : nullptr;
  if (!file) return refuse(res, 404);
  if (req.method != "GET" && req.method != "HEAD") {
    refuse(res, 405);
    res.set_header("Allow", "GET, HEAD");
    return;
  }

  res.set_header("Accept-Ranges", "bytes");
  const std::string type = media_content_type(*file_path);
  if (file->size == 0) {
    res.status = 200;
    res.set_content("", type);
    return;
  }
  // httplib writes the ranges it parsed as they stand, so a last byte past the end would be
  // announced as sent; they are put within the file here. The request is httplib's own object,
  // handed to the handlers as const.
  const RangePlan plan = plan_byte_ranges(req.ranges, file->size);
  if (plan.verdict == RangeVerdict::Unsatisfiable || plan.verdict == RangeVerdict::Refused) {
    refuse(res, 416);
    res.set_header("Content-Range", "bytes */" + std::to_string(file->size));
    return;
  }
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  ranges.clear();
  // Several ranges get the whole file, as HTTP allows: httplib's multipart answer announces a
  // total length of 0 in every part, and no media reader asks for more than one range.
  if (plan.ranges.size() == 1) ranges.emplace_back(static_cast<ssize_t>(plan.ranges[0].first),
                                                   static_cast<ssize_t>(plan.ranges[0].last));
  auto buffer = std::make_shared<std::vector<char>>();
  res.set_content_provider(
      static_cast<std::size_t>(file->size), type,
      [file, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (buffer->empty()) buffer->resize(static_cast<std::size_t>(std::min<uint64_t>(kReadChunk, file->size)));
        const std::size_t want = std::min(length, buffer->size());
        ssize_t n;
        do {
          n = ::pread(file->fd, buffer->data(), want, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;  // the file shrank or cannot be read: end the answer
        return sink.write(buffer->data(), static_cast<std::size_t>(n));
      },
      [file](bool) {});
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string new_secret() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static const char* digits = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

bool allowed_origin(std::string_view origin) {
  const std::string scheme(host::kAppScheme);
  return origin == host::kAppOrigin || origin == "http://" + scheme + ".localhost" ||
         origin == "https://" + scheme + ".localhost";
}

bool loopback_host_allowed(const std::optional<std::string>& host_header, std::string_view target, uint16_t port) {
  std::optional<std::string> host;
  if (host_header && visible_ascii_or_tab(*host_header)) host = host_header;
  else host = target_authority(target);
  if (!host) return false;
  const std::string p = std::to_string(port);
  return *host == "127.0.0.1:" + p || *host == "localhost:" + p;
}

std::string target_path(std::string_view target) {
  std::string_view path = target;
  if (const auto start = authority_start(target); start != std::string_view::npos) {
    const auto slash = target.find_first_of("/?#", start);
    path = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
    if (!path.empty() && path.front() != '/') path = std::string_view();
  }
  path = path.substr(0, path.find('?'));
  if (path.empty()) return "/";
  return std::string(path);
}

std::optional<std::string> file_path_for_request(std::string_view path, const std::string& secret) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string_view rest = path.substr(1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (!equal_constant_time(rest.substr(0, slash), secret)) return std::nullopt;
  const std::string_view encoded = rest.substr(slash);
  std::string decoded = percent_decode(encoded);
  if (!is_valid_utf8(decoded)) decoded = std::string(encoded);
  // A NUL would cut the name short at the system call: such a path names no file.
  if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::string media_content_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string ext = lower(name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"mp4", "video/mp4"},         {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},   {"mkv", "video/x-matroska"},
      {"webm", "video/webm"},       {"avi", "video/x-msvideo"},
      {"ts", "video/mp2t"},         {"m4s", "video/iso.segment"},
      {"m3u8", "application/vnd.apple.mpegurl"},
      {"mp3", "audio/mpeg"},        {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},         {"wav", "audio/wav"},
      {"flac", "audio/flac"},       {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},         {"opus", "audio/opus"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"webp", "image/webp"},
      {"gif", "image/gif"},         {"svg", "image/svg+xml"},
      {"vtt", "text/vtt"},          {"srt", "application/x-subrip"},
      {"json", "application/json"}, {"txt", "text/plain"},
      {"pdf", "application/pdf"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::string MediaServer::url() const { return "http://127.0.0.1:" + std::to_string(port) + "/" + (secret ? *secret : ""); }

// ---------------------------------------------------------------------------------------------
// GatedServer: httplib's listener and request handling, with the connections held by the
// request gate between requests instead of by a worker each.

class GatedServer final : public httplib::Server {
 public:
  explicit GatedServer(const MediaServerOptions& options)
      : gate_(limits_for(options), [this](GateConnection& c) { return answer(c); }) {
    // Accepted sockets only pass through to the gate.
    new_task_queue = [] { return new httplib::ThreadPool(1); };
    // SO_REUSEADDR only: SO_REUSEPORT would let another listener share the port.
    set_socket_options([this](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listen_fd_ = sock;
    });
  }

  // httplib listens with a backlog of 5: a burst of connections (a player opening its segments
  // and stems at once) overflows it and waits for the client's SYN retry, a second or more.
  void widen_backlog() {
    if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
  }

 private:
  static GateLimits limits_for(const MediaServerOptions& o) {
    GateLimits l;
    l.head_deadline = o.head_deadline;
    l.idle_deadline = std::chrono::seconds(5);
    l.per_peer = o.connections_per_peer;
    l.workers = o.workers;
    return l;
  }

  bool process_and_close_socket(socket_t sock) override {
    // Answers go out as soon as they are written: the last short packet of a segment does not
    // wait for the client's delayed acknowledgement.
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    gate_.admit(sock);
    return true;
  }

  bool answer(GateConnection& c) {
    using std::chrono::microseconds;
    using std::chrono::seconds;
    const auto read = std::chrono::duration_cast<std::chrono::milliseconds>(seconds(read_timeout_sec_) +
                                                                           microseconds(read_timeout_usec_));
    const auto write = std::chrono::duration_cast<std::chrono::milliseconds>(seconds(write_timeout_sec_) +
                                                                            microseconds(write_timeout_usec_));
    GateStream stream(c, read, write);
    const bool last = ++c.answered >= keep_alive_max_count_;
    bool closed = false;
    const bool ok = process_request(stream, last, closed, nullptr);
    return ok && !closed && !last;
  }

  std::atomic<int> listen_fd_{-1};
  RequestGate gate_;  // last: its workers answer through this object until it is gone
};

// ---------------------------------------------------------------------------------------------
// MediaServerTask

std::unique_ptr<GatedServer> MediaServerTask::make_server() {
  auto server = std::make_unique<GatedServer>(options_);
  server->set_keep_alive_max_count(1000);
  server->set_read_timeout(10);
  server->set_write_timeout(10);
  server->set_payload_max_length(64 * 1024);  // nothing here takes a request body

  const auto secret = secret_;
  const MediaRelayHandler relay = options_.relay;
  // Every request is answered here, in the layers' order: host check, CORS, route or file.
  // The port is read per request: it is known only once the first listener is bound.
  server->set_pre_routing_handler([this, secret, relay](const httplib::Request& req, httplib::Response& res) {
    const uint16_t port = port_;
    try {
      // Two Host headers would let a proxy and this check read different ones.
      if (req.get_header_value_count("Host") > 1) {
        refuse(res, 400);
        return httplib::Server::HandlerResponse::Handled;
      }
      std::optional<std::string> host;
      if (req.has_header("Host")) host = req.get_header_value("Host");
      if (!loopback_host_allowed(host, req.target, port)) {
        refuse(res, 403);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (is_preflight(req)) {
        answer_preflight(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }
      std::string session, resource;
      if (relay && req.method == "GET" && match_relay(target_path(req.target), session, resource)) {
        relay(session, resource, req, res);
      } else {
        serve_file(*secret, req, res);
      }
      add_cors_headers(req, res);
    } catch (const std::exception& e) {
      log_error(kLogTarget, std::string("[media-server] request failed: ") + e.what());
      refuse(res, 500);
    } catch (...) {
      refuse(res, 500);
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  return server;
}

MediaServerTask::MediaServerTask(std::shared_ptr<const std::string> secret, MediaServerOptions options)
    : secret_(std::move(secret)), options_(std::move(options)) {
  server_ = make_server();
  errno = 0;
  const int port = server_->bind_to_any_port("127.0.0.1");
  server_->widen_backlog();
  if (port <= 0 || port > 65535)
    throw std::runtime_error("failed to bind media server port: " + os_error_text(errno ? errno : EADDRNOTAVAIL));
  port_ = static_cast<uint16_t>(port);
}

MediaServerTask::~MediaServerTask() {
  stopping_ = true;
  if (!thread_.joinable()) return;
  // A stop that lands before listening began is lost, so stop until the loop has ended.
  while (!loop_done_) {
    {
      std::lock_guard l(mutex_);
      if (server_) server_->stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  thread_.join();
}

void MediaServerTask::start() {
  std::lock_guard l(mutex_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    set_thread_name("media-server");
    serve_loop();
    loop_done_ = true;
  });
}

void MediaServerTask::break_listener() {
  std::lock_guard l(mutex_);
  if (server_) server_->stop();
}

void MediaServerTask::serve_loop() {
  constexpr auto kFirstPause = std::chrono::milliseconds(100);
  constexpr auto kLongestPause = std::chrono::milliseconds(30'000);
  auto pause = kFirstPause;
  for (;;) {
    httplib::Server* server = nullptr;
    {
      std::lock_guard l(mutex_);
      server = server_.get();
    }
    const auto started = std::chrono::steady_clock::now();
    errno = 0;
    server->listen_after_bind();
    const int err = errno;
    if (stopping_) return;
    // A listener that served for a while restarts at once; one that keeps failing, ever slower.
    pause = std::chrono::steady_clock::now() - started > std::chrono::seconds(60) ? kFirstPause
                                                                                 : std::min(pause * 2, kLongestPause);
    log_error(kLogTarget, "[media-server] fatal: " +
                              (err ? os_error_text(err) : std::string("the listener stopped")) +
                              "; listening again on 127.0.0.1:" + std::to_string(port_));
    for (;;) {
      for (auto waited = std::chrono::milliseconds(0); waited < pause; waited += std::chrono::milliseconds(20)) {
        if (stopping_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      auto fresh = make_server();
      if (fresh->bind_to_port("127.0.0.1", port_)) {
        fresh->widen_backlog();
        std::lock_guard l(mutex_);
        if (stopping_) return;
        server_ = std::move(fresh);
        restarts_.fetch_add(1);
        log_warn(kLogTarget, "[media-server] listening again on 127.0.0.1:" + std::to_string(port_));
        break;
      }
      log_error(kLogTarget, "[media-server] cannot bind 127.0.0.1:" + std::to_string(port_) + " again: " +
                                os_error_text(errno ? errno : EADDRINUSE));
      pause = std::min(pause * 2, kLongestPause);
    }
  }
}

}  // namespace vm::media_server
