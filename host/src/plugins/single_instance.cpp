// The single-instance plug-in: a Unix socket of our own in a private folder of the runtime
// directory. The first launch listens on it; a later launch connects, hands over its arguments
// and working folder as one JSON line, waits for the acknowledgement and exits with status 0.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

bool read_line(int fd, std::string& line, size_t limit) {
  char c;
  while (line.size() < limit) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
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
  timeval tv{5, 0};  // a hung first instance must not hold the second forever
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

class Listener {
 public:
  explicit Listener(std::string path) : path_(std::move(path)) {}

  // Binds the socket; false when another instance already does.
  void listen(AppContext& app) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("single-instance socket: " + os_error_text(errno));
    ::unlink(path_.c_str());  // nobody answered on it: a stale socket of an ended instance
    sockaddr_un a = address_of(path_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
      int e = errno;
      ::close(fd);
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
  void serve(AppContext& app) {
    while (true) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      timeval tv{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // Only a process of the same user hands over arguments.
      ucred cred{};
      socklen_t len = sizeof cred;
      std::string line;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
          read_line(client, line, 1 << 20)) {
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
          if (handler) handler(args, cwd);
        } catch (const std::exception& e) {
          log_warn(kLogTarget, std::string("[single-instance] unreadable hand-over: ") + e.what());
        }
      }
      ::close(client);
    }
  }

  std::string path_;
  int fd_ = -1;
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
      if (hand_over_to_running_instance(path, own_arguments(), std::filesystem::current_path().string())) {
        std::fflush(nullptr);
        std::_Exit(0);
      }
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

bool hand_over_to_running_instance(const std::string& socket_path, const std::vector<std::string>& args,
                                   const std::string& cwd) {
  int fd = connect_running(socket_path);
  if (fd < 0) return false;
  Json message = Json::object();
  message["args"] = args;
  message["cwd"] = cwd;
  std::string reply;
  bool delivered = write_all(fd, vm::to_compact(message) + "\n") && read_line(fd, reply, 4096);
  ::close(fd);
  if (!delivered) log_warn(kLogTarget, "[single-instance] the running instance did not acknowledge the hand-over");
  return true;  // an instance runs: this launch ends either way
}

std::shared_ptr<Plugin> make_single_instance_plugin() { return std::make_shared<SingleInstancePlugin>(); }

}  // namespace vm::host
