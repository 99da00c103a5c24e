// The single-instance plug-in: a Unix socket of our own in a private folder of the runtime
// directory. The first launch listens on it; a later launch connects, hands over its arguments
// and working folder as one JSON line, waits for the acknowledgement and exits with status 0
// (with status 1 and a line on standard error when the hand-over was refused or not answered).
// Clients are read side by side, up to a bound, so idle connections cannot hold a launch back;
// the handler sees one hand-over at a time.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::host {

namespace {

constexpr const char* kLogTarget = "velmaris::single_instance";
// Far above any real command line; a larger line is refused, never cut.
constexpr size_t kMaxHandOverBytes = 1 << 20;
// Connections read at once; a further one waits for a slot (each holds one at most kReadTimeout).
constexpr int kMaxClients = 16;
constexpr timeval kReadTimeout{5, 0};

struct InstanceConfig {
  std::mutex mutex;
  bool enabled = false;
  SecondInstanceHandler handler;
};

InstanceConfig& config() {
  static InstanceConfig c;
  return c;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

enum class LineRead { Line, Closed, TooLong };

LineRead read_line(int fd, std::string& line, size_t limit) {
  char buf[4096];
  for (;;) {
    // Never past the line's end: what follows it is not ours to take.
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LineRead::Closed;
    const char* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
    size_t take = end ? static_cast<size_t>(end - buf) + 1 : static_cast<size_t>(n);
    ssize_t got;
    do got = ::recv(fd, buf, take, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return LineRead::Closed;
    size_t body = end ? static_cast<size_t>(got) - 1 : static_cast<size_t>(got);
    if (line.size() + body > limit) return LineRead::TooLong;
    line.append(buf, body);
    if (end) return LineRead::Line;
  }
}

bool write_all(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) throw std::runtime_error("single-instance socket path too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// Connects to the running instance; -1 when none listens.
int connect_running(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a = address_of(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv = kReadTimeout;  // a hung first instance must not hold the second forever
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

class Listener {
 public:
  explicit Listener(std::string path) : path_(std::move(path)) {}

  // Listens on the socket. It is bound and listening under a sibling name first and only then
  // renamed over the path: a later launch that finds the path always finds a listener, never a
  // socket still between bind and listen, which it would take for a stale one and replace.
  void listen(AppContext& app) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("single-instance socket: " + os_error_text(errno));
    const std::string pending = path_ + "." + std::to_string(::getpid());
    ::unlink(pending.c_str());
    sockaddr_un a;
    try {
      a = address_of(pending);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::rename(pending.c_str(), path_.c_str()) != 0) {  // over a stale socket of an ended instance
      int e = errno;
      ::close(fd);
      ::unlink(pending.c_str());
      throw std::runtime_error("single-instance socket " + path_ + ": " + os_error_text(e));
    }
    fd_ = fd;
    std::thread([this, &app] { serve(app); }).detach();
  }

  void release() {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::unlink(path_.c_str());
    }
  }

 private:
  void serve(AppContext&) {
    while (true) {
      {
        std::unique_lock<std::mutex> l(slots_mutex_);
        slots_free_.wait(l, [this] { return clients_ < kMaxClients; });
        ++clients_;
      }
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        release_slot();
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      try {
        std::thread([this, client] {
          serve_client(client);
          ::close(client);
          release_slot();
        }).detach();
      } catch (const std::exception& e) {
        log_warn(kLogTarget, std::string("[single-instance] hand-over not read: ") + e.what());
        ::close(client);
        release_slot();
      }
    }
  }

  void release_slot() {
    {
      std::lock_guard<std::mutex> l(slots_mutex_);
      --clients_;
    }
    slots_free_.notify_one();
  }

  void serve_client(int client) {
    timeval tv = kReadTimeout;
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Only a process of the same user hands over arguments.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
    std::string line;
    LineRead read = read_line(client, line, kMaxHandOverBytes);
    if (read == LineRead::TooLong) {
      log_warn(kLogTarget, "[single-instance] hand-over refused: larger than " + std::to_string(kMaxHandOverBytes) +
                               " bytes");
      write_all(client, "{\"error\":\"too large\"}\n");
      return;
    }
    if (read != LineRead::Line) return;
    try {
      Json message = vm::parse_json_strict(line);
      std::vector<std::string> args;
      for (const Json& a : message.at("args")) args.push_back(a.get<std::string>());
      std::string cwd = message.at("cwd").get<std::string>();
      write_all(client, "{\"ok\":true}\n");
      SecondInstanceHandler handler;
      {
        std::lock_guard<std::mutex> l(config().mutex);
        handler = config().handler;
      }
      log_info(kLogTarget, "[single-instance] second launch with " + std::to_string(args.size()) + " argument(s)");
      std::lock_guard<std::mutex> one_at_a_time(handler_mutex_);
      if (handler) handler(args, cwd);
    } catch (const std::exception& e) {
      log_warn(kLogTarget, std::string("[single-instance] unreadable hand-over: ") + e.what());
      write_all(client, "{\"error\":\"unreadable\"}\n");
    }
  }

  std::string path_;
  int fd_ = -1;
  std::mutex slots_mutex_;
  std::condition_variable slots_free_;
  int clients_ = 0;
  std::mutex handler_mutex_;
};

class SingleInstancePlugin : public Plugin {
 public:
  std::string name() const override { return "single-instance"; }
  void register_commands(PluginCommands&) override {}
  void setup(AppContext& app) override {
    {
      std::lock_guard<std::mutex> l(config().mutex);
      if (!config().enabled) return;  // velmaris-cli and tests run beside the app
    }
    // Without a usable socket the application still runs, only without the hand-over.
    try {
      std::string path = single_instance_socket_path();
      hand_over_or_exit(path, own_arguments(), std::filesystem::current_path().string());
      listener_ = std::make_shared<Listener>(path);
      listener_->listen(app);
    } catch (const std::exception& e) {
      log_warn(kLogTarget, std::string("[single-instance] disabled: ") + e.what());
      return;
    }
    auto listener = listener_;
    on_before_restart([listener] { listener->release(); });
  }

 private:
  std::shared_ptr<Listener> listener_;
};

}  // namespace

void enable_single_instance(SecondInstanceHandler handler) {
  std::lock_guard<std::mutex> l(config().mutex);
  config().enabled = true;
  config().handler = std::move(handler);
}

std::string single_instance_socket_path() {
  // The session's runtime folder when it exists, else a per-user folder of the temporary one.
  std::string dir;
  struct stat runtime_st {};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && ::stat(runtime, &runtime_st) == 0)
    dir = std::string(runtime) + "/" + kIdentifier;
  else
    dir = app_paths().temp + "/" + kIdentifier + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + dir + ": " + os_error_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
    throw std::runtime_error("refusing the single-instance folder " + dir + ": not a private folder of this user");
  return dir + "/instance.sock";
}

HandOver hand_over_to_running_instance(const std::string& socket_path, const std::vector<std::string>& args,
                                       const std::string& cwd) {
  int fd = connect_running(socket_path);
  if (fd < 0) return {HandOver::NoInstance, ""};
  Json message = Json::object();
  message["args"] = args;
  message["cwd"] = cwd;
  std::string line = vm::to_compact(message);
  HandOver result{HandOver::Delivered, ""};
  std::string reply;
  if (line.size() > kMaxHandOverBytes) {
    result = {HandOver::Refused, "arguments trop volumineux (plus de " + std::to_string(kMaxHandOverBytes >> 20) + " Mio)"};
  } else if (!write_all(fd, line + "\n") || read_line(fd, reply, 4096) != LineRead::Line) {
    result = {HandOver::Refused, "pas de réponse"};
  } else if (reply != "{\"ok\":true}") {
    result = {HandOver::Refused, "réponse " + reply};
  }
  ::close(fd);
  if (result.result == HandOver::Refused)
    log_warn(kLogTarget, "[single-instance] the running instance did not take the hand-over: " + result.reason);
  return result;
}

void hand_over_or_exit(const std::string& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
  HandOver handed = hand_over_to_running_instance(socket_path, args, cwd);
  if (handed.result == HandOver::NoInstance) return;
  if (handed.result == HandOver::Refused)
    std::fprintf(stderr, "L'application est déjà ouverte, mais elle n'a pas reçu ce lancement : %s.\n",
                 handed.reason.c_str());
  std::fflush(nullptr);
  std::_Exit(handed.result == HandOver::Delivered ? 0 : 1);
}

std::shared_ptr<Plugin> make_single_instance_plugin() { return std::make_shared<SingleInstancePlugin>(); }

}  // namespace vm::host
