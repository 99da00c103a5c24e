// A stand-in for the Discord desktop client's local IPC socket: a Unix socket in a test folder
// that speaks the framing ({opcode u32 LE, length u32 LE, JSON}), answers the handshake with
// READY and every command with its echo, and records each frame it receives. Faults: stop
// listening (the client is not running), drop the connected client (the client quit).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::fakes {

class FakeDiscord {
 public:
  struct Frame {
    uint32_t opcode;
    Json body;
  };

  explicit FakeDiscord(std::string socket_path);
  ~FakeDiscord();

  void start();        // listens on the socket path
  void stop();         // closes the listener and any client, removes the socket
  void drop_client();  // closes the connected client's socket

  const std::string& path() const { return path_; }
  std::vector<Frame> frames() const;
  int connections() const { return connections_.load(); }
  // Waits until at least `count` frames have been received.
  bool wait_frames(size_t count, std::chrono::milliseconds timeout) const;

 private:
  void serve();
  void handle_client(int fd);

  std::string path_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> drop_{false};
  std::atomic<int> connections_{0};
  int listen_fd_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Frame> frames_;
};

}  // namespace vm::fakes
