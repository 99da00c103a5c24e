// Discord presence: one worker thread ("discord-rpc-worker") owns the connection to the Discord
// client. The interface's commands only put messages on its channel; the worker connects when
// there is something to show, retries every 15 s while the client is absent, sends the activity,
// and reports the connection through "discord-rpc-status" {connected} when it changes.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::host {
class AppContext;
}

namespace vm::discord {

// The application as Discord knows it.
inline constexpr const char* kDiscordApplicationId = "1318046512790183936";
inline constexpr const char* kLargeImage = "velmaris";
inline constexpr const char* kLargeText = "Velmaris";
inline constexpr const char* kStatusEvent = "discord-rpc-status";

// What the interface asks to show; every key optional.
struct DiscordActivityPayload {
  std::optional<std::string> details;
  std::optional<std::string> state;
  std::optional<int64_t> start_timestamp;  // milliseconds since the epoch, passed on unchanged
};
// Reads {details?, state?, startTimestamp?} (null counts as absent); throws vm::JsonError.
DiscordActivityPayload read_activity_payload(const Json& value);
// The activity object of SET_ACTIVITY: details, state, timestamps.start when given, and the
// large image with its text.
Json activity_json(const DiscordActivityPayload& payload);

// Message of the worker's channel.
struct Msg {
  enum class Kind { Apply, Shutdown } kind;
  std::optional<DiscordActivityPayload> activity;  // Apply: none means clear what Discord shows
};

struct PresenceOptions {
  std::string client_id = kDiscordApplicationId;
  std::function<std::vector<std::string>()> socket_paths;  // default: default_socket_paths()
  std::chrono::milliseconds retry_delay = std::chrono::seconds(15);
  std::chrono::milliseconds idle_wait = std::chrono::seconds(3600);
  std::chrono::milliseconds reply_timeout = std::chrono::seconds(5);
  std::function<void(bool connected)> on_status;        // emits "discord-rpc-status"
  std::function<void(const std::string& line)> report;  // default: a line on standard error
};

// The managed state: the sending end of the worker's channel. Destroying it closes the channel,
// which ends the worker (joined here).
class DiscordRpcState {
 public:
  ~DiscordRpcState();
  // Throws std::runtime_error("sending on a closed channel") once the worker is gone.
  void send(Msg msg);

 private:
  friend std::shared_ptr<DiscordRpcState> spawn_worker(PresenceOptions options);

// The start-up step: the worker with the default options, reporting to every window, managed as
// `DiscordRpcState` (a state already managed stays; the new worker is then dropped).
void start_discord_presence(host::AppContext& app);
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Msg> queue;
    bool closed = false;    // no sender left
    bool finished = false;  // the worker ended
  };
  std::shared_ptr<Channel> channel_;
  std::thread worker_;
  friend void worker_loop(std::shared_ptr<DiscordRpcState::Channel> channel, PresenceOptions options);
};

// Starts the worker thread and answers its sending end. A thread that cannot be started ends
// the process ("failed to spawn discord-rpc worker thread").
std::shared_ptr<DiscordRpcState> spawn_worker(PresenceOptions options);

// The start-up step: the worker with the default options, reporting to every window, managed as
// `DiscordRpcState` (a state already managed stays; the new worker is then dropped).
void start_discord_presence(host::AppContext& app);

}  // namespace vm::discord
