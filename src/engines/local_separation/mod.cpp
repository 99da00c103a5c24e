/*
 * Connects the interface's command names to the engine functions. A typical handler reads its
 * arguments and managed state while the invocation is at hand, then passes the work to
 * answer_later, which runs it on the blocking pool and turns an exception into a failed answer.
 * The download server is asked for inside the work, once per call. Cancel, pause and resume act
 * directly on shared state, which is how they reach work already running. That state comes from
 * manage_local_separation_state.
 */
#include "engines/local_separation/mod.hpp"

#include "engines/local_separation/acquire.hpp"
#include "engines/local_separation/gc.hpp"
#include "engines/local_separation/install_locks.hpp"
#include "engines/local_separation/manifest.hpp"
#include "engines/local_separation/model.hpp"
#include "engines/local_separation/run.hpp"
#include "engines/local_separation/runtime.hpp"
#include "engines/local_separation/state.hpp"
#include "engines/downloads/engine_dirs.hpp"
#include "shell/window/window_lifecycle.hpp"

namespace vm::local_separation {

namespace {

using ServerFn = std::function<downloads::ServerConfig()>;

// One wrong element refuses the whole list: ["a", 3] throws at the 3, and "a" is not used.
std::vector<std::string> string_list(const Json& v) {
  if (!v.is_array()) throw JsonError("invalid type: " + json_type_text(v) + ", expected a sequence");
  std::vector<std::string> out;
  for (const Json& s : v) {
    if (!s.is_string()) throw JsonError("invalid type: " + json_type_text(s) + ", expected a string");
    out.push_back(s.get<std::string>());
  }
  return out;
}

// Downloads, checks and engine runs take minutes: they leave the command worker free and answer
// from the blocking pool.
void answer_later(host::Invocation& inv, std::function<Json()> work) {
  host::AppContext& app = inv.app();
  // The responder is taken here and captured by value, as is the work; inv itself is not captured,
  // because the handler may have returned before the pool starts.
  auto respond = inv.defer();
  app.runtime().spawn_blocking([respond, work = std::move(work)] {
    try {
      // work() is evaluated before respond is called, so when it throws nothing has been answered
      // yet and the handlers below give the one answer.
      respond(host::Answer{true, work()});
    } catch (const std::exception& e) {
      // The exception text is the answer the interface receives, which is why the engine functions
      // word their messages with care for the failing stage.
      respond(host::Answer{false, Json(std::string(e.what()))});
    } catch (...) {
      respond(host::Answer{false, Json("unknown error")});
    }
  });
}

}  // namespace
}  // namespace vm::local_separation

namespace vm {

using namespace local_separation;

// Passes the function itself, not its result, so the default server configuration is also obtained
// anew on each call.
void register_local_separation_commands(host::CommandTable& table) {
  register_local_separation_commands(table, downloads::default_server_config);
}

void register_local_separation_commands(host::CommandTable& table, local_separation::ServerFn server) {
  table.add_async("local_sep_list_catalog", [server](host::Invocation& inv) -> Json {
    answer_later(inv, [server] {
      const Manifest m = fetch_manifest(server());
      // The wait sits between the request and the disk: the purge can proceed during the download
      // of the catalogue, but map_models must not look before it ends, or it could show as
      // installed a model that is being deleted.
      wait_for_purge();
      const std::string models = downloads::models_dir();
      Json out = Json::object();
      out["models"] = Json::array();
      for (const auto& item : map_models(m.models, models)) out["models"].push_back(to_json(item));
      out["pipelines"] = Json::array();
      for (const auto& item : map_pipelines(m.pipelines)) out["pipelines"].push_back(to_json(item));
      return out;
    });
    // The real answer comes later through the deferred responder; this value only satisfies the
    // handler's signature.
    return nullptr;
  });
  table.add_async("local_sep_list_pipelines", [server](host::Invocation& inv) -> Json {
    answer_later(inv, [server] {
      Json out = Json::array();
      // Needs the catalogue alone and no folder, so it does not wait for the purge.
      for (const auto& item : map_pipelines(fetch_manifest(server()).pipelines)) out.push_back(to_json(item));
      return out;
    });
    return nullptr;
  });
  table.add_async("local_sep_list_models", [server](host::Invocation& inv) -> Json {
    answer_later(inv, [server] {
      const Manifest m = fetch_manifest(server());
      wait_for_purge();
      Json out = Json::array();
      for (const auto& item : map_models(m.models, downloads::models_dir())) out.push_back(to_json(item));
      return out;
    });
    return nullptr;
  });
  table.add_async("local_sep_runtime_status", [server](host::Invocation& inv) -> Json {
    answer_later(inv, [server] { return runtime_status(server()); });
    return nullptr;
  });
  table.add_async("local_sep_ensure_runtime", [server](host::Invocation& inv) -> Json {
    // The bus belongs to the application and is captured by reference, so it must outlive the work
    // on the pool.
    host::EventBus& events = inv.app().events();
    answer_later(inv, [server, &events] {
      ensure_runtime(events, server());
      return Json(nullptr);
    });
    return nullptr;
  });
  table.add_async("local_sep_upgrade_runtime_cuda", [](host::Invocation&) -> Json { return nullptr; });
  table.add_async("local_sep_detect_hardware", [](host::Invocation&) -> Json {
    Json j = Json::object();
    j["hasNvidia"] = false;
    j["hasOtherGpu"] = false;
    return j;
  });
  table.add_async("local_sep_ensure_model", [server](host::Invocation& inv) -> Json {
    // Copied out now, since the work cannot go back to inv for it.
    const std::string id = inv.str("modelId");
    host::EventBus& events = inv.app().events();
    answer_later(inv, [server, id, &events] {
      ensure_model(events, server(), id);
      return Json(nullptr);
    });
    return nullptr;
  });
  table.add_async("local_sep_model_sample_rate", [](host::Invocation& inv) -> Json {
    const std::string id = inv.str("modelId");
    answer_later(inv, [id] { return Json(model_sample_rate(id)); });  // may wait for the purge
    return nullptr;
  });
  table.add_async("start_local_separation", [server](host::Invocation& inv) -> Json {
    StartArgs args{inv.str("projectId"), inv.str("modelId"), inv.str("inWav"), inv.str("stemId"),
                   inv.opt_str("pipelineId")};
    // The run and cancel_local_separation look up the same slot, so a cancel can find the engine
    // that this work starts. Capturing the handle keeps it usable after the handler returns.
    auto slot = inv.state<LocalSepChild>("child");
    host::EventBus& events = inv.app().events();
    answer_later(inv, [server, args, slot, &events] { return start_separation(events, server(), *slot, args); });
    return nullptr;
  });
  // Answered directly and not through the pool, so a cancel does not queue behind the long runs it
  // is meant to stop.
  table.add_async("cancel_local_separation", [](host::Invocation& inv) -> Json {
    cancel_separation(*inv.state<LocalSepChild>("child"), *inv.state<LocalSepCancel>("cancel"));
    return nullptr;
  });
  table.add_async("local_sep_ensure_assets", [server](host::Invocation& inv) -> Json {
    const auto ids = inv.read("modelIds", string_list);
    auto cancel = inv.state<LocalSepCancel>("cancel");
    auto pause = inv.state<LocalSepPause>("pause");
    auto running = inv.state<LocalSepAcquisition>("acquisition");
    host::EventBus& events = inv.app().events();
    // AcquireFlags holds plain references, so it is built inside the work from the captured
    // handles instead of being captured itself.
    answer_later(inv, [server, ids, cancel, pause, running, &events] {
      ensure_assets(events, server(), AcquireFlags{*cancel, *pause, *running}, ids);
      return Json(nullptr);
    });
    return nullptr;
  });
  // Only sets the flag that ensure_assets was given and returns without waiting for the download
  // to react. The flag is set even when no acquisition is running.
  table.add_async("local_sep_pause_download", [](host::Invocation& inv) -> Json {
    inv.state<LocalSepPause>("pause")->flag.store(true);
    return nullptr;
  });
  table.add_async("local_sep_resume_download", [](host::Invocation& inv) -> Json {
    inv.state<LocalSepPause>("pause")->flag.store(false);
    return nullptr;
  });
  table.add_async("local_sep_cleanup_orphans", [](host::Invocation& inv) -> Json {
    const auto keep = inv.read("keepIds", string_list);
    // The answer is the number returned by the sweep, which may first wait for the purge.
    answer_later(inv, [keep] { return Json(cleanup_orphans(keep)); });
    return nullptr;
  });
}

// The exit hook is added only if the window lifecycle is already registered when this runs, so it
// must be managed earlier.
void manage_local_separation_state(host::StateRegistry& states) {
  auto child = std::make_shared<LocalSepChild>();
  auto cancel = std::make_shared<LocalSepCancel>();
  states.manage(child);
  states.manage(cancel);
  // The engine's parent-death signal reaches the engine alone, not the workers it starts:
  // closing the application ends its whole process group as the panel's cancel does.
  if (auto lifecycle = states.try_get<shell::WindowLifecycle>()) {
    // Weak pointers keep the hook from prolonging the life of the state; if either object is gone
    // at exit, there is nothing to cancel and the hook does nothing.
    std::weak_ptr<LocalSepChild> weak_child = child;
    std::weak_ptr<LocalSepCancel> weak_cancel = cancel;
    lifecycle->add_before_exit([weak_child, weak_cancel] {
      auto c = weak_child.lock();
      auto f = weak_cancel.lock();
      if (c && f) cancel_separation(*c, *f);
    });
  }
  states.manage(std::make_shared<LocalSepPause>());
  states.manage(std::make_shared<LocalSepAcquisition>());
}

}  // namespace vm
