#include "startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "commands_registry.hpp"
#include "shell/crash/panic_hook.hpp"
#include "shell/discord/presence_worker.hpp"
#include "export/export_output/stale_files.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "shell/launch/deep_links.hpp"
#include "shell/launch/opened_files.hpp"
#include "engines/local_separation/gc.hpp"
#include "shell/logging/app_log.hpp"
#include "shell/logging/capture.hpp"
#include "media/media_server/commands.hpp"
#include "media/proxy/commands.hpp"
#include "shell/window/splash.hpp"
#include "storage/stems/stem_temporaries.hpp"
#include "shell/window/window_lifecycle.hpp"
#include "test_commands.hpp"
#include "audio_jobs/transcription/commands.hpp"
#include "velmaris/base/thread_name.hpp"
#include "velmaris/host/app.hpp"
#include "velmaris/host/assets.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/plugin.hpp"
#include "velmaris/host/test_hooks.hpp"
#include "velmaris/host/window.hpp"

namespace vm::app {

LaunchOptions parse_launch_args(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") != 0) {
      options.others.emplace_back(argv[i]);
    } else if constexpr (host::kTestHooks) {
      options.automation = true;
    } else {
      std::fprintf(stderr, "[app] --automation is ignored: this build has no test hooks\n");
    }
  }
  return options;
}

bool test_commands_enabled(const char* value, bool hooks) {
  if (!value || std::strcmp(value, "1") != 0) return false;
  if (!hooks) {
    std::fprintf(stderr, "[app] %s is ignored: this build has no test hooks\n", kTestCommandsVariable);
    return false;
  }
  return true;
}

namespace {

struct ThreadJob {
  const std::function<void()>* task;
  BigStackResult* result;
};

void* config_thread_main(void* data) {
  auto& job = *static_cast<ThreadJob*>(data);
  vm::set_thread_name("velmaris-config");
  try {
    (*job.task)();
  } catch (const std::exception& e) {
    job.result->failed = true;
    job.result->error = e.what();
  } catch (...) {
    job.result->failed = true;
    job.result->error = "unknown error";
  }
  return nullptr;
}

[[noreturn]] void panic(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  host::exit_process(101);
}

// --- the set-up's steps ----------------------------------------------------------------------

using Args = std::vector<std::string>;

void capture_standard_streams(host::AppContext&, const Args&) { logging::capture_standard_streams(); }

void install_crash_capture(host::AppContext&, const Args&) { crash::install_crash_capture(); }

void prune_application_logs(host::AppContext&, const Args&) { logging::prune_application_logs(); }

void start_discord_presence(host::AppContext& app, const Args&) { discord::start_discord_presence(app); }

void queue_project_files(host::AppContext& app, const Args& args) { launch::queue_first_launch_files(app, args); }

void open_proxy_cache(host::AppContext& app, const Args&) { proxy::open_proxy_cache(app); }

// A port that cannot be bound stops start-up.
void start_media_server(host::AppContext& app, const Args&) {
  try {
    media_server::start_media_server(app);
  } catch (const std::exception& e) {
    panic(e.what());
  }
}

// The interface draws its own title bar on "main" (the configuration creates it decorated).
void turn_off_main_decorations(host::AppContext& app, const Args&) {
  auto controls = app.states().try_get<host::WindowControls>();
  if (!controls) return;
  try {
    controls->window_command(shell::kMainWindow, "apply_state", Json{{"decorated", false}});
  } catch (const std::exception&) {
  }
}

// The scheme registered with the desktop, the start URLs reported, later links listened to.
void start_deep_links(host::AppContext& app, const Args&) { launch::start_deep_links(app); }

// The downloaded separation models and separator runtime go at every start (on a thread of
// their own; the engine commands wait for it).
void purge_local_engines(host::AppContext&, const Args&) { local_separation::run_startup_purge(); }

// A thread that cannot be started stops start-up.
void start_hwaccel_probe(host::AppContext& app, const Args&) {
  try {
    proxy::start_hwaccel_detection(app);
  } catch (const std::exception& e) {
    panic(e.what());
  }
}

// Transcription audio left by a crash or a failed extraction, removed in the background.
void clean_transcription_cache(host::AppContext& app, const Args&) { transcription::start_transcription_cache_cleanup(app); }

// Stem renders and downloads an ended run left under their temporary names (nothing writes a
// stem before the interface asks, so every such file is stale here).
void sweep_stem_temporaries(host::AppContext&, const Args&) { stems::sweep_stem_temporaries_at_start(); }
// Staged renders, mix graphs and partial copies of exports a kill interrupted, removed in the
// background.
void sweep_stale_exports(host::AppContext& app, const Args&) {
  app.runtime().spawn_blocking([] {
    const unsigned n = export_output::sweep_stale_export_files(export_output::export_temp_folder());
    if (n > 0) std::fprintf(stderr, "[export] %u fichiers d'exports interrompus supprimés\n", n);
  });
}

}  // namespace

// The application's own set-up, on the main thread once the (hidden) windows exist. Later steps
// rely on earlier ones: the log capture precedes every diagnostic line, the proxy cache exists
// before the media server answers. A step whose subsystem is still to come has its place here.
const std::vector<SetupStep>& app_setup_steps() {
  static const std::vector<SetupStep> steps = {
      /*  1. */ {"local-sep-purge", purge_local_engines},
      /*  2. */ {"log-capture", capture_standard_streams},
      /*  3. */ {"queue-project-files", queue_project_files},
      /*  4. */ {"crash-capture", install_crash_capture},
      /*  5. */ {"proxy-cache", open_proxy_cache},  // with its orphan sweep
      /*  6. */ {"log-pruning", prune_application_logs},
      /*  7. */ {"media-server", start_media_server},
      /*  8. */ {"main-decorations", turn_off_main_decorations},
      /*  9 to 11. */ {"deep-links", start_deep_links},
      // 12. the vault plug-in is registered with the other plug-ins (commands_registry.cpp)
      /* 13. */ {"hwaccel-probe", start_hwaccel_probe},
      /* 14. */ {"transcription-cache-cleanup", clean_transcription_cache},
      /*     */ {"stem-temporaries-sweep", sweep_stem_temporaries},
      /* 15. */ {"discord-presence", start_discord_presence},
      /* 16. */ {"stale-export-sweep", sweep_stale_exports},
  };
  return steps;
}

void run_app_setup(host::AppContext& app, const std::vector<std::string>& args) {
  for (const SetupStep& step : app_setup_steps()) step.run(app, args);
}

namespace {

// The window layer as the shell reaches it: its windows, its loop and its exit.
void install_window_lifecycle(host::AppContext& app) {
  auto lifecycle = app.states().try_get<shell::WindowLifecycle>();
  if (!lifecycle) return;
  shell::Desktop desktop;
  desktop.windows = host::running_windows();
  desktop.run_on_main = [](std::function<void()> task) { host::run_on_main(std::move(task)); };
  desktop.request_exit = [](int status) { host::request_exit(status); };
  lifecycle->install(app, std::move(desktop));
}

}  // namespace

BigStackResult run_on_config_thread(const std::function<void()>& task) {
  BigStackResult result;
  ThreadJob job{&task, &result};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return result;
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attr, kConfigThreadStack) == 0 &&
                 pthread_create(&thread, &attr, config_thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return result;
  result.started = true;
  pthread_join(thread, nullptr);
  return result;
}

void run(int argc, char** argv) {
  LaunchOptions launch = parse_launch_args(argc, argv);

  // The builder: states, plug-ins, handlers and the command table live in the context.
  auto* app = new host::AppContext();  // never destroyed: tasks may run until the process ends

  // Plug-in 1, the browser-defaults blocker, is part of every web view the window layer makes.
  // Managed states, in their fixed order, before the remaining plug-ins.
  manage_all_states(*app);
  // The window-event handler (shell/window_lifecycle) is installed with the windows, before the
  // set-up runs.
  // Remaining plug-ins, then the application's commands (the dispatcher's table).
  register_all_commands(*app);
  // The end-to-end commands are linked only into a build with the test hooks.
  if (test_commands_enabled(std::getenv(kTestCommandsVariable), host::kTestHooks)) {
    if constexpr (host::kTestHooks) register_test_commands(app->commands());
  }

  // The log plug-in's file sink: from here on every record goes to "velmaris.log", redacted.
  logging::install_application_log();

  std::optional<host::AppConfig> config;
  BigStackResult built = run_on_config_thread([&config] { config.emplace(host::build_config(host::embedded_assets())); });
  if (!built.started) panic("unable to create thread with 8MiB stack");
  if (built.failed) panic("the generated configuration context panicked during creation: " + built.error);

  // One instance: a later launch hands its arguments to this one and ends.
  host::enable_single_instance([app](const std::vector<std::string>& args, const std::string& cwd) {
    launch::handle_second_launch(*app, args, cwd, [] {
      host::run_on_main([] {
        if (host::Windows* w = host::running_windows(); w && w->exists("main")) {
          try {
            w->focus("main");
          } catch (const std::exception&) {
          }
        }
      });
    });
  });

  // Building the application runs the plug-ins' set-ups in registration order.
  try {
    app->plugins().run_setups(*app);
  } catch (const std::exception& e) {
    panic(std::string("error while building the application: ") + e.what());
  }

  // quit_app ends the main loop with its status instead of leaving the process at once.
  set_quit_app_handler([](int status) { host::request_exit(status); });

  host::GuiOptions gui;
  gui.automation = launch.automation;
  int status = 0;
  try {
    std::vector<std::string> args(argv, argv + argc);
    status = host::run_gui(*app, *config, gui, [app, args] {
      install_window_lifecycle(*app);
      run_app_setup(*app, args);
    });
  } catch (const std::exception& e) {
    panic(std::string("error while building the application: ") + e.what());
  }
  // The loop has ended (quit_app, process exit): the windows that are left keep their state.
  try {
    host::save_window_states(*app, host::WindowStateOptions{}.flags);
  } catch (const std::exception&) {
  }
  // Lines still in the capture pipes would be lost with the process.
  logging::drain_captured_output(std::chrono::milliseconds(500));
  host::exit_process(status);
}

}  // namespace vm::app
