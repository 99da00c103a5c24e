/*
 * Runs an audio controller on one dedicated thread and gives callers a blocking interface to it.
 * An AudioEngine method packs its arguments and a promise into a Request, puts it on the shared
 * RequestQueue and waits on the matching future; worker_main takes requests in order and serve
 * answers them through the controller. Controller calls therefore never overlap and need no lock
 * of their own here. The generation counter and the recording flag are atomics that reserve checks
 * on the calling thread, before anything is queued. Destroying the last Sender closes the queue,
 * which lets the worker drain it and end.
 */
#include "velmaris/audio/worker.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>

#include "velmaris/audio/alsa.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::audio {
namespace {

constexpr const char* kLogTarget = "velmaris::audio";

// Like the other request types, this owns the promise its caller is waiting on. Destroying a
// request unanswered breaks that promise and so wakes the caller with an error.
struct Enumerate {
  AudioHost host;
  std::promise<Result<std::vector<OutputDevice>>> reply;
};
struct Capabilities {
  OutputSelection selection;
  std::promise<Result<OutputCapabilities>> reply;
};
struct Configure {
  OutputSelection selection;
  uint64_t generation;
  std::promise<Result<AudioState>> reply;
};
struct Snapshot {
  std::promise<Result<AudioState>> reply;
};
struct TestOutput {
  std::promise<Status> reply;
};
struct Completion {
  OutputSelection selection;
  Instant requested_at;
  std::promise<Status> reply;
};
struct Close {
  uint64_t generation;
  std::promise<Status> reply;
};
struct SetRecording {
  bool active;
  std::promise<Status> reply;
};
struct SetPlaybackActive {
  bool active;
  std::promise<Status> reply;
};
struct SetProjectPlaybackActive {
  bool active;
  std::promise<Status> reply;
};

using Request = std::variant<Enumerate, Capabilities, Configure, Snapshot, TestOutput, Completion, Close,
                             SetRecording, SetPlaybackActive, SetProjectPlaybackActive>;

// Runs on the worker thread and fulfils the promise once, after the controller call returns. If
// that call throws, the promise is left unset and the exception goes up to worker_main.
void serve(ControllerApi& c, Request&& request) {
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Enumerate>) {
          r.reply.set_value(c.enumerate(r.host));
        } else if constexpr (std::is_same_v<R, Capabilities>) {
          r.reply.set_value(c.capabilities(r.selection));
        } else if constexpr (std::is_same_v<R, Configure>) {
          r.reply.set_value(c.configure(r.selection, r.generation));
        } else if constexpr (std::is_same_v<R, Snapshot>) {
          r.reply.set_value(Result<AudioState>(c.snapshot()));
        } else if constexpr (std::is_same_v<R, TestOutput>) {
          r.reply.set_value(c.test_output());
        } else if constexpr (std::is_same_v<R, Completion>) {
          r.reply.set_value(c.completion_sound(r.selection, r.requested_at));
        } else if constexpr (std::is_same_v<R, Close>) {
          r.reply.set_value(c.close(r.generation));
        } else if constexpr (std::is_same_v<R, SetRecording>) {
          r.reply.set_value(c.set_recording(r.active));
        } else if constexpr (std::is_same_v<R, SetPlaybackActive>) {
          r.reply.set_value(c.set_playback_active(r.active));
        } else {
          Status s = c.set_playback_active(r.active);
          // The project flag follows only when the controller accepted the playback change, so a
          // refused notice leaves it as it was.
          if (s) c.set_project_playback(r.active);
          r.reply.set_value(std::move(s));
        }
      },
      request);
}

}  // namespace

// Bounded FIFO of requests. Closed for sending once every handle is gone (the worker drains what
// is left and ends) or once the worker has ended (queued requests are dropped, which breaks their
// reply channels).
class RequestQueue {
 public:
  enum class Sent { Ok, Full, Closed };
  enum class Got { Request, Timeout, Closed };

  // Never waits for room. Closed is tested before Full, so a full queue whose worker has ended is
  // not reported as merely busy.
  Sent try_send(Request&& r) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_ || senders_gone_) return Sent::Closed;
      if (queue_.size() >= kControlQueueCapacity) return Sent::Full;
      queue_.push_back(std::move(r));
    }
    has_request_.notify_one();
    return Sent::Ok;
  }

  Sent send_waiting(Request&& r) {
    {
      std::unique_lock lock(mutex_);
      // The predicate includes both closing flags; without them a sender waiting on a full queue
      // would sleep on after the worker ended.
      has_room_.wait(lock, [&] { return receiver_gone_ || senders_gone_ || queue_.size() < kControlQueueCapacity; });
      if (receiver_gone_ || senders_gone_) return Sent::Closed;
      queue_.push_back(std::move(r));
    }
    has_request_.notify_one();
    return Sent::Ok;
  }

  // Queued requests come before the closed state: senders_gone_ is looked at only when the queue
  // is empty, which is what drains the remainder. The loop also absorbs spurious wakeups, and a
  // request that arrives just as the deadline passes is still returned.
  Got receive_until(std::optional<Request>& out, Instant deadline) {
    std::unique_lock lock(mutex_);
    while (queue_.empty()) {
      if (senders_gone_) return Got::Closed;
      if (has_request_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty())
        return senders_gone_ ? Got::Closed : Got::Timeout;
    }
    out.emplace(std::move(queue_.front()));
    queue_.pop_front();
    lock.unlock();
    // One request was removed, so one waiting sender can go on.
    has_room_.notify_one();
    return Got::Request;
  }

  // Counts waiting requests only; the one being served has already left the queue.
  size_t size() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  void close_senders() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    has_request_.notify_all();
    has_room_.notify_all();
  }

  void close_receiver() {
    // Declared outside the locked block so the dropped requests are destroyed after the mutex is
    // released. Their broken promises wake callers, and that work should not happen under the
    // lock.
    std::deque<Request> dropped;
    {
      std::lock_guard lock(mutex_);
      receiver_gone_ = true;
      dropped.swap(queue_);
    }
    has_room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable has_request_;
  std::condition_variable has_room_;
  std::deque<Request> queue_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// Its lifetime stands for the engine handles: they share one Sender, and when the last reference
// goes the destructor closes the queue. Copying is disabled because destroying a copy would close
// the queue while handles still use it.
struct AudioEngine::Sender {
  std::shared_ptr<RequestQueue> queue;
  explicit Sender(std::shared_ptr<RequestQueue> q) : queue(std::move(q)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (queue) queue->close_senders();
  }
};

namespace {

void worker_main(std::shared_ptr<RequestQueue> queue, std::shared_ptr<std::atomic<uint64_t>> generation,
                 AudioEngine::ControllerFactory factory) {
  // Closes the receiving side on each way out of worker_main, including a failed factory. Callers
  // already queued are then woken, and later sends get Closed instead of waiting for a thread that
  // is gone.
  struct ReceiverGuard {
    RequestQueue& q;
    ~ReceiverGuard() { q.close_receiver(); }
  } guard{*queue};
  const std::string name = vm::thread_name().empty() ? kControlThreadName : vm::thread_name();
  std::unique_ptr<ControllerApi> controller;
  try {
    controller = factory(generation);
  } catch (const std::exception& e) {
    vm::log_error(kLogTarget, "[native-audio] " + name + ": the output controller could not be made: " + e.what());
    return;
  } catch (...) {
    vm::log_error(kLogTarget, "[native-audio] " + name + ": the output controller could not be made");
    return;
  }
  if (!controller) return;
  vm::log_info(kLogTarget, "[native-audio] " + name + " started");
  for (;;) {
    // Scoped to one pass of the loop so an unanswered promise is destroyed before the next wait.
    // Held any longer, it would leave the caller of a failed request blocked.
    std::optional<Request> request;
    // The deadline is renewed on each pass, so a timeout means a full kControlIdle without a
    // request. The controller then gets a snapshot call whose result is discarded.
    const auto got = queue->receive_until(request, std::chrono::steady_clock::now() + kControlIdle);
    if (got == RequestQueue::Got::Closed) break;
    try {
      if (got == RequestQueue::Got::Timeout) {
        (void)controller->snapshot();
      } else {
        serve(*controller, std::move(*request));
      }
    } catch (const std::exception& e) {
      // The request's reply channel is dropped unanswered: its caller gets the interrupted text.
      vm::log_error(kLogTarget, "[native-audio] " + name + ": request failed: " + e.what());
    } catch (...) {
      vm::log_error(kLogTarget, "[native-audio] " + name + ": request failed");
    }
  }
  // Destroys the controller on this thread, before the stop message is logged and before the guard
  // closes the queue.
  controller.reset();
  vm::log_info(kLogTarget, "[native-audio] " + name + " stopped");
}

// Blocks without a time limit until the worker answers. A broken promise becomes a BackendFailed
// error with the given text. Calling this from the worker thread itself would never return,
// because only that thread can provide the answer.
template <class T>
Result<T> answer_of(std::future<Result<T>>& f, const char* lost) {
  try {
    return f.get();
  } catch (const std::future_error&) {
    return AudioError{AudioErrorCode::BackendFailed, lost};
  }
}

}  // namespace

AudioEngine::AudioEngine(std::shared_ptr<Sender> sender, std::shared_ptr<std::atomic<uint64_t>> generation)
    : sender_(std::move(sender)),
      generation_(std::move(generation)),
      recording_(std::make_shared<std::atomic<bool>>(false)) {}

Result<AudioEngine> AudioEngine::start() {
  return start_with([](std::shared_ptr<std::atomic<uint64_t>> generation) -> std::unique_ptr<ControllerApi> {
    return std::make_unique<Controller>(std::move(generation));
  });
}

// Returns once the thread exists, without waiting for the factory. A factory that fails is
// therefore not reported here; it shows up as BackendFailed on the requests made afterwards.
Result<AudioEngine> AudioEngine::start_with(ControllerFactory factory) {
  auto queue = std::make_shared<RequestQueue>();
  auto generation = std::make_shared<std::atomic<uint64_t>>(0);
  auto sender = std::make_shared<Sender>(queue);
  try {
    // The thread captures the queue but not the Sender. Holding the Sender would keep it alive
    // from inside the worker, and the queue would never close.
    std::thread t = vm::spawn_named(kControlThreadName, [queue, generation, factory = std::move(factory)]() mutable {
      worker_main(std::move(queue), std::move(generation), std::move(factory));
    });
    // Nothing joins the thread: dropping the last handle only asks it to finish, and the
    // controller may still be shutting down after that.
    t.detach();
  } catch (const std::system_error& e) {
    return AudioError{AudioErrorCode::BackendFailed, vm::os_error_text(e.code().value())};
  }
  return AudioEngine(std::move(sender), std::move(generation));
}

size_t AudioEngine::pending_requests() const { return sender_->queue->size(); }

// Claims a generation before an output change is queued. The shared counter only moves up: with 5
// stored, 7 is accepted and stored, 5 is accepted again, and 4 is refused as stale. Zero and
// values above kMaxGeneration are refused without touching the counter.
Status AudioEngine::reserve(uint64_t generation) const {
  if (recording_->load()) return AudioError{AudioErrorCode::RecordingActive, kTakeInProgress};
  if (generation == 0 || generation > kMaxGeneration)
    return AudioError{AudioErrorCode::StaleGeneration, kInvalidGeneration};
  uint64_t cur = generation_->load();
  // A failed exchange reloads cur, so the loop ends when the value is stored or another caller has
  // stored one at least as high. After a successful exchange cur still holds the older, smaller
  // value, so the test below passes.
  while (generation > cur && !generation_->compare_exchange_weak(cur, generation)) {
  }
  if (generation < cur) return AudioError{AudioErrorCode::StaleGeneration, kChoiceReplaced};
  return {};
}

namespace {

// Listing, capabilities, configuration, snapshots and tests are refused at once when 32 requests
// are waiting. A worker that has ended is not "busy": retrying would never succeed.
template <class T, class Make>
Result<T> ask_now(RequestQueue& queue, Make make) {
  std::promise<Result<T>> reply;
  // The future has to be taken first, because the promise is moved into the request on the next
  // step.
  auto answer = reply.get_future();
  switch (queue.try_send(make(std::move(reply)))) {
    case RequestQueue::Sent::Full: return AudioError{AudioErrorCode::DeviceBusy, kEngineBusy};
    case RequestQueue::Sent::Closed: return AudioError{AudioErrorCode::BackendFailed, kEngineInterrupted};
    case RequestQueue::Sent::Ok: break;
  }
  // Only the queueing is immediate; the answer is still waited for, behind any requests already in
  // line.
  return answer_of(answer, kEngineInterrupted);
}

// Close, recording and player notices wait for room so none is dropped.
template <class T, class Make>
Result<T> ask_waiting(RequestQueue& queue, Make make) {
  // Blocks twice if need be, first for a place in the queue and then for the answer. Sending can
  // fail only because the queue is closed, so no busy error originates here.
  std::promise<Result<T>> reply;
  auto answer = reply.get_future();
  if (queue.send_waiting(make(std::move(reply))) != RequestQueue::Sent::Ok)
    return AudioError{AudioErrorCode::BackendFailed, kEngineStopped};
  return answer_of(answer, kEngineStopped);
}

}  // namespace

Result<std::vector<OutputDevice>> AudioEngine::enumerate(AudioHost host) const {
  return ask_now<std::vector<OutputDevice>>(*sender_->queue, [&](auto p) { return Request(Enumerate{host, std::move(p)}); });
}

Result<OutputCapabilities> AudioEngine::capabilities(const OutputSelection& selection) const {
  return ask_now<OutputCapabilities>(*sender_->queue,
                                     [&](auto p) { return Request(Capabilities{selection, std::move(p)}); });
}

Result<AudioState> AudioEngine::configure(const OutputSelection& selection, uint64_t generation) const {
  // The generation stays claimed even if the queue then turns out to be full. A retry with the
  // same number still works, since reserve accepts an equal value.
  if (auto r = reserve(generation); !r) return std::move(r).error();
  return ask_now<AudioState>(*sender_->queue,
                             [&](auto p) { return Request(Configure{selection, generation, std::move(p)}); });
}

Result<AudioState> AudioEngine::snapshot() const {
  return ask_now<AudioState>(*sender_->queue, [&](auto p) { return Request(Snapshot{std::move(p)}); });
}

Status AudioEngine::test_output() const {
  return ask_now<void>(*sender_->queue, [&](auto p) { return Request(TestOutput{std::move(p)}); });
}

Status AudioEngine::completion_sound(const OutputSelection& selection, Instant requested_at) const {
  return ask_now<void>(*sender_->queue,
                       [&](auto p) { return Request(Completion{selection, requested_at, std::move(p)}); });
}

Status AudioEngine::close(uint64_t generation) const {
  // Closing goes through the same check, so it is refused during a recording and when a newer
  // generation has been claimed.
  if (auto r = reserve(generation); !r) return r;
  return ask_waiting<void>(*sender_->queue, [&](auto p) { return Request(Close{generation, std::move(p)}); });
}

Status AudioEngine::set_recording(bool active) const {
  // Set before the request is queued, so reserve already refuses output changes while the notice
  // waits its turn.
  recording_->store(active);
  Status s = ask_waiting<void>(*sender_->queue, [&](auto p) { return Request(SetRecording{active, std::move(p)}); });
  // The controller refused the take: the handles must not keep refusing output changes.
  if (!s && s.error().code == AudioErrorCode::DeviceBusy) recording_->store(false);
  return s;
}

Status AudioEngine::set_playback_active(bool active) const {
  return ask_waiting<void>(*sender_->queue, [&](auto p) { return Request(SetPlaybackActive{active, std::move(p)}); });
}

// Differs from set_playback_active in the request type alone; serve then also passes the flag to
// set_project_playback.
Status AudioEngine::set_project_playback_active(bool active) const {
  return ask_waiting<void>(*sender_->queue,
                           [&](auto p) { return Request(SetProjectPlaybackActive{active, std::move(p)}); });
}

}  // namespace vm::audio
