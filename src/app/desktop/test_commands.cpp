#include "test_commands.hpp"

#include <glib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "main_loop_probe.hpp"
#include "velmaris/host/window.hpp"

namespace vm::app {

namespace {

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
  g_free(encoded);
  return out;
}

Json sink_raw(host::Invocation& inv) {
  Json out = Json::object();
  out["size"] = inv.body().size();
  return out;
}

// Loads a page of another origin in a window, as a followed link could not: what the end-to-end
// tests use to check that such a page reaches neither the asset scheme nor the commands.
Json force_load(host::Invocation& inv) {
  std::string window = inv.str("window");
  std::string url = inv.str("url");
  host::Windows* windows = host::running_windows();
  if (!windows) throw host::CommandError("no windows");
  try {
    windows->force_load(window, url);
  } catch (const host::WindowError& e) {
    throw host::CommandError(e.what());
  }
  return nullptr;
}

// Drops files on a window's web view through the window layer's drop signal: the end-to-end
// tests have no pointer that could drag a file from outside the application.
Json drop_files(host::Invocation& inv) {
  std::string window = inv.str("window");
  std::vector<std::string> uris = inv.read("paths", [](const Json& v) {
    if (!v.is_array()) throw std::runtime_error("expected a sequence of absolute paths");
    std::vector<std::string> out;
    for (const Json& p : v) {
      if (!p.is_string() || !g_path_is_absolute(p.get<std::string>().c_str()))
        throw std::runtime_error("expected a sequence of absolute paths");
      gchar* uri = g_filename_to_uri(p.get<std::string>().c_str(), nullptr, nullptr);
      if (!uri) throw std::runtime_error("a path cannot be written as a file URI");
      out.emplace_back(uri);
      g_free(uri);
    }
    return out;
  });
  host::Windows* windows = host::running_windows();
  if (!windows) throw host::CommandError("no windows");
  try {
    windows->drop_uris(window, uris);
  } catch (const host::WindowError& e) {
    throw host::CommandError(e.what());
  }
  return nullptr;
}

// What the main-loop sampler saw since it started or was last reset (the first call starts it).
Json main_loop_stalls_json(host::Invocation& inv) {
  const MainLoopStalls s = main_loop_stalls(inv.opt_boolean("reset").value_or(false));
  Json out = Json::object();
  out["sampledMs"] = s.sampled_ms;
  out["blockedMs"] = s.blocked_ms;
  out["longestMs"] = s.longest_ms;
  out["stalls"] = s.stalls;
  out["busyMs"] = s.busy_ms;
  out["heldMs"] = s.held_ms;
  out["heldLongestMs"] = s.held_longest_ms;
  out["heldStalls"] = s.held_stalls;
  out["cpuWaitMs"] = s.cpu_wait_ms;
  out["cpuMs"] = s.cpu_ms;
  out["waitsKnown"] = s.waits_known;
  Json work = Json::object();
  for (const auto& [name, w] : s.work) {
    Json entry = Json::object();
    entry["count"] = w.count;
    entry["ms"] = double(w.total_us) / 1000.0;
    entry["longestMs"] = double(w.longest_us) / 1000.0;
    work[name] = entry;
  }
  out["work"] = work;
  return out;
}

}  // namespace

void register_test_commands(host::CommandTable& table) {
  table.add_sync("e2e_echo", echo);
  table.add_async("e2e_echo_async", echo);
  table.add_async("e2e_emit", emit);
  table.add_raw("e2e_echo_raw", host::Mode::Async, echo_raw);
  table.add_raw("e2e_sink_raw", host::Mode::Async, sink_raw);
  table.add_sync("e2e_force_load", force_load);
  table.add_sync("e2e_drop_files", drop_files);
  // On the main loop: the sampler lives there.
  table.add_sync("e2e_main_loop_stalls", main_loop_stalls_json);
}

}  // namespace vm::app
