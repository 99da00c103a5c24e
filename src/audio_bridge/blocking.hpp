// How an asynchronous audio command does its engine work: the body goes to the runtime's
// blocking pool and the command's task is freed at once; the body's answer, or backendFailed
// when the task fails (an exception escapes, or the runtime drops the task at shutdown), is the
// command's answer.
#pragma once
#include <memory>
#include <string>
#include <utility>

#include "velmaris/audio/result.hpp"
#include "velmaris/audio/types.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::native_audio {

inline host::Answer answer_of(const audio::Result<Json>& r) {
  if (r) return host::Answer{true, r.value()};
  return host::Answer{false, audio::to_json(r.error())};
}

inline host::Answer task_failed(const std::string& why) {
  return host::Answer{false, audio::to_json(audio::AudioError{audio::AudioErrorCode::BackendFailed,
                                                              "La tâche audio a échoué : " + why})};
}

namespace detail {
// Answers exactly once: with the body's result, or, if the task is destroyed unrun, as cancelled.
class OnceAnswer {
 public:
  explicit OnceAnswer(host::Responder r) : respond_(std::move(r)) {}
  ~OnceAnswer() {
    if (respond_) respond_(task_failed("tâche annulée à l’arrêt de l’application"));
  }
  void operator()(host::Answer a) { std::exchange(respond_, nullptr)(std::move(a)); }

 private:
  host::Responder respond_;
};
}  // namespace detail

// `body` is a callable answering audio::Result<Json>; it owns everything it uses.
template <class F>
Json blocking(host::Invocation& inv, F body) {
  auto answer = std::make_shared<detail::OnceAnswer>(inv.defer());
  auto task = [answer, body = std::move(body)]() mutable {
    try {
      (*answer)(answer_of(body()));
    } catch (const std::exception& e) {
      (*answer)(task_failed(e.what()));
    } catch (...) {
      (*answer)(task_failed("exception inconnue"));
    }
  };
  // The future is not awaited: the answer goes through the deferred responder.
  (void)inv.app().runtime().run_blocking(std::move(task));
  return nullptr;
}

// Turns an engine result into a command's answer value.
inline audio::Result<Json> as_json(const audio::Status& s) {
  if (!s) return s.error();
  return Json(nullptr);
}
template <class T>
audio::Result<Json> as_json(const audio::Result<T>& r) {
  if (!r) return r.error();
  return audio::to_json(r.value());
}

}  // namespace vm::native_audio
