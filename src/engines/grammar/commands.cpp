// The grammar commands and the module's managed state.
#include "engines/grammar/commands.hpp"

#include "engines/grammar/paths.hpp"
#include "engines/grammar/runtime.hpp"
#include "engines/grammar/server.hpp"
#include "engines/local_separation/install_locks.hpp"
#include "shell/window/window_lifecycle.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/blocking_answer.hpp"

namespace vm::grammar {

namespace {

// Turns the array argument of grammar_check into strings, keeping order and duplicates. An empty
// array gives an empty list; null, or a single item that is not a string, refuses the whole
// argument rather than being skipped.
std::vector<std::string> read_rule_ids(const Json& value) {
  if (!value.is_array()) throw JsonError("invalid type: " + json_type_text(value) + ", expected a sequence");
  std::vector<std::string> ids;
  ids.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) throw JsonError("invalid type: " + json_type_text(item) + ", expected a string");
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

}  // namespace

// Starting the server, and above all downloading the runtime, can take minutes: the bodies answer
// from the blocking pool, once the start-up purge of the engine folders is over.
void register_grammar_commands(host::CommandTable& table) {
  // Runs synchronously, without waiting for the purge, so a stop is not queued behind a long check
  // in the blocking pool.
  table.add_sync("grammar_stop", [](host::Invocation& inv) -> Json {
    inv.state<GrammarServer>("state")->stop();
    return nullptr;
  });
  // Arguments are read before the job is handed over, so a malformed one fails without occupying
  // the pool. The job captures its own text, rule list and server handle and never touches `inv`.
  table.add_async("grammar_check", [](host::Invocation& inv) -> Json {
    auto server = inv.state<GrammarServer>("state");
    std::string text = inv.str("text");
    std::vector<std::string> disabled = inv.read("disabledRules", read_rule_ids);
    return host::answer_from_blocking_pool(inv, [server, text = std::move(text), disabled = std::move(disabled)] {
      local_separation::wait_for_purge();
      return Json(server->check(text, disabled));
    });
  });
  table.add_async("grammar_runtime_status", [](host::Invocation& inv) -> Json {
    auto server = inv.state<GrammarServer>("server");
    return host::answer_from_blocking_pool(inv, [server] {
      local_separation::wait_for_purge();
      return status_json(runtime_status(*server));
    });
  });
  table.add_async("grammar_ensure_runtime", [](host::Invocation& inv) -> Json {
    auto installs = inv.state<GrammarInstalls>("installs");
    // The job holds a plain pointer to the event bus, so the application object must outlive the
    // running install.
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(inv, [installs, events] {
      local_separation::wait_for_purge();
      ensure_runtime(*events, *installs, downloads::default_server_config());
      return Json(nullptr);
    });
  });
}

// Must run before the commands are called, since they look both objects up by type. Without a
// managed WindowLifecycle no exit step is registered.
void manage_grammar_state(host::StateRegistry& states) {
  auto server = std::make_shared<GrammarServer>();
  states.manage(server);
  states.manage(std::make_shared<GrammarInstalls>());
  // Closing the application kills the server first (it is not waited for).
  if (auto lifecycle = states.try_get<shell::WindowLifecycle>()) {
    // A weak reference keeps the exit step from extending the server's life; if the server is
    // already gone, the step does nothing.
    std::weak_ptr<GrammarServer> weak = server;
    lifecycle->add_before_exit([weak] {
      if (auto s = weak.lock()) s->stop();
    });
  }
}

}  // namespace vm::grammar
