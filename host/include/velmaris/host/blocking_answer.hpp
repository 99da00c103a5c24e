// Asynchronous commands whose work is slow (an FFmpeg run, a render) answer from the blocking
// pool, so that no command worker waits on a child process.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "velmaris/host/commands.hpp"

namespace vm::host {

// Defers the call and runs `body` (returning the JSON answer) on the blocking pool. A thrown
// CommandError answers its value, any other exception its what() text.
template <class F>
Json answer_from_blocking_pool(Invocation& inv, F body) {
  Responder respond = inv.defer();
  auto task = std::make_shared<F>(std::move(body));
  inv.app().runtime().spawn_blocking([task, respond, name = inv.name()] {
    try {
      respond(Answer{true, (*task)()});
    } catch (const CommandError& e) {
      respond(Answer{false, e.value});
    } catch (const std::exception& e) {
      respond(Answer{false, Json(std::string(e.what()))});
    } catch (...) {
      respond(Answer{false, Json("unknown error in command " + name)});
    }
  });
  return nullptr;
}

}  // namespace vm::host
