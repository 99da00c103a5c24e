// A client of the Discord desktop client's local IPC socket ("discord-ipc-<n>" in the runtime or
// temporary folder). Frames are a little-endian header {opcode u32, length u32} followed by a JSON
// body: opcode 0 the handshake {"v":1,"client_id":...}, 1 a command or its reply, 2 close,
// 3 ping (answered with 4, pong).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::discord {

enum class Opcode : uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

// The places the Discord client listens on, in the order they are tried: for each folder of
// XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP and /tmp (and its Flatpak and Snap sub-folders),
// discord-ipc-0 to discord-ipc-9.
std::vector<std::string> default_socket_paths();

// A fresh version 4 UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_nonce();

class DiscordIpcClient {
 public:
  DiscordIpcClient(std::string client_id, std::vector<std::string> socket_paths,
                   std::chrono::milliseconds reply_timeout = std::chrono::seconds(5));
  ~DiscordIpcClient();
  DiscordIpcClient(const DiscordIpcClient&) = delete;
  DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

  // Connects to the first socket that answers, sends the handshake and reads the reply.
  // Throws std::runtime_error with the reason.
  void connect();
  bool connected() const { return fd_ >= 0; }
  // SET_ACTIVITY with this process's id and a fresh nonce; `activity` null clears it. Reads the
  // reply; an "ERROR" reply throws with Discord's message.
  void set_activity(const Json& activity);
  void clear_activity() { set_activity(Json(nullptr)); }
  // Sends the close frame (errors ignored) and closes the socket.
  void close();

 private:
  void send_frame(Opcode op, const Json& body);
  Json read_reply();
  void read_exact(char* out, size_t n, std::chrono::steady_clock::time_point deadline);

  std::string client_id_;
  std::vector<std::string> socket_paths_;
  std::chrono::milliseconds reply_timeout_;
  int fd_ = -1;
};

}  // namespace vm::discord
