/*
 * Talks to the Discord client over a Unix stream socket, one request at a time. connect() walks
 * the candidate paths, keeps the first socket that accepts and completes the handshake on it; only
 * then can set_activity() send a command and wait for its answer. Both go through send_frame(),
 * which writes header and body, and read_reply(), which answers pings on the way until a reply, a
 * close or the deadline comes. The shared state is fd_, where -1 means not connected. Failures are
 * thrown as exceptions, and there is no locking, so one thread at a time may use a client.
 */
#include "shell/discord/ipc_client.hpp"

#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "velmaris/base/text.hpp"

namespace vm::discord {
namespace {

// Bounds the buffer that read_reply() allocates from a length the peer sent.
constexpr uint32_t kMaxFrame = 64 * 1024 * 1024;

// Lowest byte first whatever the host's byte order: 258 (0x0102) is written as 02 01 00 00.
void put_u32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t get_u32(const char* p) {
  uint32_t v = 0;
  // Starts at the highest byte, p[3]. The cast keeps a byte such as 0x80 from being sign-extended
  // and setting the upper bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

std::vector<std::string> default_socket_paths() {
  std::vector<std::string> folders;
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* v = std::getenv(var);
    // Unset, empty and relative values are skipped. A folder named by two variables is listed
    // twice, which only costs repeated attempts.
    if (v && v[0] == '/') folders.emplace_back(v);
  }
  folders.emplace_back("/tmp");
  std::vector<std::string> paths;
  for (const auto& folder : folders)
    for (const char* sub : {"", "/app/com.discordapp.Discord", "/snap.discord"})
      for (int i = 0; i < 10; ++i) paths.push_back(folder + sub + "/discord-ipc-" + std::to_string(i));
  return paths;
}

std::string new_nonce() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the UUID's version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
  // becomes 0xBF, so that the digit there is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

DiscordIpcClient::DiscordIpcClient(std::string client_id, std::vector<std::string> socket_paths,
                                   std::chrono::milliseconds reply_timeout)
    : client_id_(std::move(client_id)), socket_paths_(std::move(socket_paths)), reply_timeout_(reply_timeout) {}

DiscordIpcClient::~DiscordIpcClient() {
  if (fd_ >= 0) ::close(fd_);
}

void DiscordIpcClient::connect() {
  close();
  // The error reported when the list is empty or each path is too long to try.
  int last_error = ENOENT;
  for (const auto& path : socket_paths_) {
    sockaddr_un addr{};
    // sun_path must also hold the terminating NUL, so a path that fills it exactly is skipped too.
    if (path.size() >= sizeof addr.sun_path) continue;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(os_error_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      break;
    }
    // Saved before close(), which may change errno.
    last_error = errno;
    ::close(fd);
  }
  if (fd_ < 0) throw std::runtime_error("no Discord IPC socket answered: " + os_error_text(last_error));
  // From here the socket is chosen: a failed handshake is not followed by a try of the later
  // paths. Closing before the rethrow makes connected() false again.
  try {
    send_frame(Opcode::Handshake, Json{{"v", 1}, {"client_id", client_id_}});
    Json reply = read_reply();
    if (!reply.is_object() || !reply.contains("evt") || reply["evt"] != "READY")
      throw std::runtime_error("unexpected handshake reply: " + to_compact(reply));
  } catch (...) {
    close();
    throw;
  }
}

// A throw leaves the socket open. The caller should then close it, as the presence worker does;
// otherwise a late reply could be read as the answer to the next command.
void DiscordIpcClient::set_activity(const Json& activity) {
  if (fd_ < 0) throw std::runtime_error("not connected");
  Json args = Json::object();
  args["pid"] = static_cast<int64_t>(::getpid());
  // Clearing is expressed by leaving the key out of args.
  if (!activity.is_null()) args["activity"] = activity;
  Json command = Json::object();
  command["cmd"] = "SET_ACTIVITY";
  command["args"] = std::move(args);
  command["nonce"] = new_nonce();
  send_frame(Opcode::Frame, command);
  Json reply = read_reply();
  if (reply.is_object() && reply.contains("evt") && reply["evt"] == "ERROR") {
    std::string message = "Discord refused the activity";
    if (reply.contains("data") && reply["data"].is_object() && reply["data"].contains("message") &&
        reply["data"]["message"].is_string())
      message = reply["data"]["message"].get<std::string>();
    throw std::runtime_error(message);
  }
}

void DiscordIpcClient::close() {
  // Makes repeated calls harmless, and lets connect() call this first to drop an earlier
  // connection.
  if (fd_ < 0) return;
  try {
    send_frame(Opcode::Close, Json::object());
  } catch (...) {
  }
  ::close(fd_);
  fd_ = -1;
}

void DiscordIpcClient::send_frame(Opcode op, const Json& body) {
  if (fd_ < 0) throw std::runtime_error("not connected");
  const std::string text = to_compact(body);
  // Eight zero bytes for the header, filled in below: opcode at 0, body length at 4. The length
  // counts the body alone.
  std::string frame(8, '\0');
  put_u32(frame.data(), static_cast<uint32_t>(op));
  put_u32(frame.data() + 4, static_cast<uint32_t>(text.size()));
  frame += text;
  const char* p = frame.data();
  size_t left = frame.size();
  while (left > 0) {
    // MSG_NOSIGNAL: a client that went away must give an error, not SIGPIPE.
    const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // send() sets errno only for a negative result, so a result of 0 is reported as EPIPE.
    if (n <= 0) throw std::runtime_error(os_error_text(n < 0 ? errno : EPIPE));
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Fills exactly n bytes, however the stream splits them. The deadline is a point in time, so each
// pass waits only for what is left of it; under one millisecond counts as expired. With n 0 it
// returns at once.
void DiscordIpcClient::read_exact(char* out, size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("timed out waiting for Discord's reply");
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error(os_error_text(errno));
    // Nothing arrived in time; the check at the top of the loop then throws the timeout.
    if (ready == 0) continue;
    const ssize_t got = ::recv(fd_, out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(os_error_text(errno));
    if (got == 0) throw std::runtime_error("Discord closed the connection");
    out += got;
    n -= static_cast<size_t>(got);
  }
}

Json DiscordIpcClient::read_reply() {
  // One deadline for the whole exchange: pings and pongs read before the reply do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + reply_timeout_;
  for (;;) {
    char header[8];
    read_exact(header, sizeof header, deadline);
    const auto op = static_cast<Opcode>(get_u32(header));
    const uint32_t length = get_u32(header + 4);
    if (length > kMaxFrame) throw std::runtime_error("Discord frame too large");
    std::string body(length, '\0');
    read_exact(body.data(), length, deadline);
    Json value;
    try {
      value = parse_json_strict(body);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("unreadable Discord frame: ") + e.what());
    }
    switch (op) {
      case Opcode::Frame: return value;
      // Echoes the ping's body, then reads on; continue here belongs to the for loop, not the
      // switch.
      case Opcode::Ping: send_frame(Opcode::Pong, value); continue;
      case Opcode::Pong: continue;
      case Opcode::Close: {
        std::string message = "Discord closed the connection";
        if (value.is_object() && value.contains("message") && value["message"].is_string())
          message += ": " + value["message"].get<std::string>();
        throw std::runtime_error(message);
      }
      default: throw std::runtime_error("unexpected Discord opcode " + std::to_string(static_cast<uint32_t>(op)));
    }
  }
}

}  // namespace vm::discord
