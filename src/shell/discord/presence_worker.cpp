/*
 * Keeps the wanted activity on display from a single background thread. Callers queue messages
 * with send(); worker_loop() takes them one at a time and hands them to Worker, which connects,
 * sends and remembers the last activity. When a wait runs out with an activity pending and no
 * connection, the worker tries again and sends the remembered one. The channel, guarded by its
 * mutex, is the state both sides share; Worker itself needs no lock. Destroying the sending end
 * closes the channel and joins the thread.
 */
#include "shell/discord/presence_worker.hpp"

#include <cstdio>
#include <stdexcept>

#include "shell/discord/ipc_client.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::discord {

DiscordActivityPayload read_activity_payload(const Json& value) {
  DiscordActivityPayload p;
  p.details = read_opt_string(value, "details");
  p.state = read_opt_string(value, "state");
  p.start_timestamp = read_opt_int(value, "startTimestamp");
  return p;
}

Json activity_json(const DiscordActivityPayload& payload) {
  Json activity = Json::object();
  if (payload.details) activity["details"] = *payload.details;
  if (payload.state) activity["state"] = *payload.state;
  if (payload.start_timestamp) activity["timestamps"] = Json{{"start", *payload.start_timestamp}};
  // Added even for an empty payload, so the result is never null and cannot be mistaken for a
  // request to clear.
  activity["assets"] = Json{{"large_image", kLargeImage}, {"large_text", kLargeText}};
  return activity;
}

namespace {

// The worker's own state: touched by the worker thread alone.
class Worker {
 public:
  explicit Worker(PresenceOptions options) : options_(std::move(options)) {}

  void set_connected(bool value) {
    if (value == connected_) return;
    connected_ = value;
    if (options_.on_status) {
      // An exception from the callback must not unwind through the worker's loop and end it.
      try {
        options_.on_status(value);
      } catch (...) {
      }
    }
  }

  void drop_connection() { client_.reset(); }

  void ensure_connected() {
    if (client_) return;
    auto client = std::make_unique<DiscordIpcClient>(
        options_.client_id, options_.socket_paths ? options_.socket_paths() : default_socket_paths(),
        options_.reply_timeout);
    try {
      client->connect();
    } catch (const std::exception& e) {
      // One line per outage: retries stay silent until a connection succeeds and resets the flag.
      if (!warned_) {
        report(std::string("[discord_rpc] connect failed: ") + e.what());
        warned_ = true;
      }
      client->close();
      return;
    }
    // Stored only after the handshake, so a non-null client_ means a client that was connected.
    client_ = std::move(client);
    set_connected(true);
    warned_ = false;
  }

  void shutdown() {
    if (client_) {
      try {
        client_->clear_activity();
      } catch (...) {
      }
      client_->close();
      client_.reset();
    }
    // Stops the retries; the thread lives on, and a later Apply connects again.
    pending_ = false;
    set_connected(false);
  }

  void apply(std::optional<DiscordActivityPayload> activity) {
    wanted_ = std::move(activity);
    ensure_connected();
    // Stays true after a successful send, so if a later send drops the connection, on_timeout()
    // brings the activity back.
    pending_ = true;
    if (client_) send_wanted();
  }

  void on_timeout() {
    if (!pending_ || client_) return;
    ensure_connected();
    if (client_) send_wanted();
  }

  std::chrono::milliseconds wait_time() const {
    return pending_ && !client_ ? options_.retry_delay : options_.idle_wait;
  }

 private:
  void send_wanted() {
    try {
      if (wanted_) client_->set_activity(activity_json(*wanted_));
      else client_->clear_activity();
    } catch (const std::exception& e) {
      report(std::string("[discord_rpc] set/clear activity failed: ") + e.what());
      // Any failure, a refusal by Discord included, drops the connection; the next attempt comes
      // after retry_delay or with the next message.
      client_->close();
      client_.reset();
      set_connected(false);
    }
  }

  void report(const std::string& line) {
    if (options_.report) {
      options_.report(line);
      return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  PresenceOptions options_;
  std::unique_ptr<DiscordIpcClient> client_;
  std::optional<DiscordActivityPayload> wanted_;
  bool pending_ = false;
  bool connected_ = false;
  bool warned_ = false;
};

}  // namespace

void worker_loop(std::shared_ptr<DiscordRpcState::Channel> channel, PresenceOptions options) {
  Worker worker(std::move(options));
  for (;;) {
    std::optional<Msg> msg;
    {
      std::unique_lock lock(channel->mutex);
      channel->cv.wait_for(lock, worker.wait_time(), [&] { return !channel->queue.empty() || channel->closed; });
      // The queue is looked at before closed, so messages sent before the destructor ran are still
      // handled.
      if (!channel->queue.empty()) {
        msg = std::move(channel->queue.front());
        channel->queue.pop_front();
      } else if (channel->closed) {
        break;
      }
    }
    // No message means the wait ran out. The lock is already released, so senders are not held up
    // by socket work.
    if (!msg) worker.on_timeout();
    else if (msg->kind == Msg::Kind::Shutdown) worker.shutdown();
    else worker.apply(std::move(msg->activity));
  }
  worker.drop_connection();
  std::lock_guard lock(channel->mutex);
  channel->finished = true;
}

DiscordRpcState::~DiscordRpcState() {
  {
    std::lock_guard lock(channel_->mutex);
    // Set under the mutex so that the worker cannot miss it between testing its condition and
    // going to sleep. The lock is released before join(), as the worker needs it to finish.
    channel_->closed = true;
  }
  channel_->cv.notify_all();
  if (worker_.joinable()) worker_.join();
}

void DiscordRpcState::send(Msg msg) {
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->finished || channel_->closed) throw std::runtime_error("sending on a closed channel");
    channel_->queue.push_back(std::move(msg));
  }
  channel_->cv.notify_all();
}

std::shared_ptr<DiscordRpcState> spawn_worker(PresenceOptions options) {
  std::shared_ptr<DiscordRpcState> state(new DiscordRpcState());
  state->channel_ = std::make_shared<DiscordRpcState::Channel>();
  try {
    // The thread holds the channel, not the state: a reference to the state would keep its
    // destructor, and so the close, from running.
    state->worker_ = spawn_named("discord-rpc-worker", [channel = state->channel_, options = std::move(options)]() mutable {
      worker_loop(std::move(channel), std::move(options));
    });
  } catch (...) {
    std::fputs("failed to spawn discord-rpc worker thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return state;
}

}  // namespace vm::discord
