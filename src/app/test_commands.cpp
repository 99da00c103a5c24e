/*
 * Supplies commands that send a caller's own data back or onward, so that a test can check the
 * path between page and host. Start-up calls register_test_commands only when
 * test_commands_enabled finds the environment switch on.
 */
#include "test_commands.hpp"

#include <glib.h>

#include <cstdlib>
#include <cstring>

namespace vm::app {

namespace {

// Registered twice, sync and async, so both kinds of dispatch run the same body.
Json echo(host::Invocation& inv) {
  Json out = Json::object();
  out["window"] = inv.window();
  out["args"] = inv.args();
  return out;
}

Json emit(host::Invocation& inv) {
  std::string event = inv.str("event");
  Json payload = inv.args().contains("payload") ? inv.args()["payload"] : Json();
  auto target = inv.opt_str("target");
  // An empty target counts as none, so the event goes out untargeted.
  if (target && !target->empty()) inv.app().events().emit_to(*target, event, std::move(payload));
  else inv.app().events().emit(event, std::move(payload));
  return nullptr;
}

Json echo_raw(host::Invocation& inv) {
  const auto& body = inv.body();
  gchar* encoded = g_base64_encode(body.data(), body.size());
  Json out = Json::object();
  out["size"] = body.size();
  out["base64"] = std::string(encoded ? encoded : "");
  // The text is already copied into the answer, so GLib's buffer can go.
  g_free(encoded);
  return out;
}

Json sink_raw(host::Invocation& inv) {
  Json out = Json::object();
  out["size"] = inv.body().size();
  return out;
}

}  // namespace

bool test_commands_enabled() {
  const char* value = std::getenv(kTestCommandsVariable);
  // Only the exact text 1 turns the commands on; an unset or empty variable, or "true", does not.
  return value && std::strcmp(value, "1") == 0;
}

void register_test_commands(host::CommandTable& table) {
  table.add_sync("e2e_echo", echo);
  table.add_async("e2e_echo_async", echo);
  table.add_async("e2e_emit", emit);
  table.add_raw("e2e_echo_raw", host::Mode::Async, echo_raw);
  table.add_raw("e2e_sink_raw", host::Mode::Async, sink_raw);
}

}  // namespace vm::app
