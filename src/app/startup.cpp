#include "startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "commands_registry.hpp"
#include "crash/panic_hook.hpp"
#include "discord/presence_worker.hpp"
#include "ffmpeg/setup.hpp"
#include "launch/deep_links.hpp"
#include "launch/opened_files.hpp"
#include "logging/app_log.hpp"
#include "logging/capture.hpp"
#include "proxy/commands.hpp"
#include "test_commands.hpp"
#include "velmaris/base/thread_name.hpp"
#include "velmaris/host/app.hpp"
#include "velmaris/host/assets.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/instance.hpp"
#include "velmaris/host/plugin.hpp"
#include "velmaris/host/window.hpp"

namespace vm::app {

LaunchOptions parse_launch_args(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    else options.others.emplace_back(argv[i]);
  }
  return options;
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

// The application's own set-up, on the main thread once the (hidden) windows exist.
void run_app_setup(host::AppContext& app) {
  // The proxy cache and its orphan sweep come before the media server, which serves its files.
  proxy::open_proxy_cache(app);
  try {
    proxy::start_media_server(app);
    proxy::start_hwaccel_detection(app);
  } catch (const std::exception& e) {
    panic(e.what());
  }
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
  // The window-event handler is the window layer's default: closing a window ends the program
  // with status 0.
  // Remaining plug-ins, then the application's commands (the dispatcher's table).
  register_all_commands(*app);
  if (test_commands_enabled()) register_test_commands(app->commands());

  // The log plug-in's file sink: from here on every record goes to "velmaris.log", redacted.
  logging::install_application_log();

  std::optional<host::AppConfig> config;
  BigStackResult built = run_on_config_thread([&config] { config.emplace(host::build_config(host::embedded_assets())); });
  if (!built.started) panic("unable to create thread with 8MiB stack");
  if (built.failed) panic("the generated configuration context panicked during creation: " + built.error);

  // One instance: a later launch hands its arguments to this one and ends.
  host::enable_single_instance([app](const std::vector<std::string>& args, const std::string&) {
    launch::handle_second_launch(*app, args, [] {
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
      // The set-up steps built so far, in their order (the numbers of the full set-up).
      logging::capture_standard_streams();  // 2: both streams into the log
      // 3: files of the first launch wait for the interface to ask for them.
      if (auto pending = app->states().try_get<launch::PendingOpenState>()) {
        std::lock_guard<std::mutex> l(pending->mutex);
        for (const auto& path : launch::extract_project_files_from_args(args)) pending->paths.push_back(path);
      }
      crash::install_crash_capture();         // 4
      run_app_setup(*app);                    // 5-6: proxy cache sweep, media server, encoder thread
      logging::prune_application_logs();      // 6
      launch::start_deep_links(*app);         // 8
      discord::start_discord_presence(*app);  // 15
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
