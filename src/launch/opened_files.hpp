// Project files handed to the application from outside: on the first launch's command line and
// by later launches (through the single-instance hand-over), queued for the interface.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"

namespace vm::launch {

// The files waiting for the interface, in arrival order.
struct PendingOpenState {
  std::mutex mutex;
  std::vector<std::string> paths;
};

// True for an existing regular file (links followed) whose extension, in ASCII lower case, is
// "rezeru" or "zododaraz".
bool is_project_file(const std::string& path);
// The arguments after the program path that are project files, in order.
std::vector<std::string> extract_project_files_from_args(const std::vector<std::string>& args);

// Queues the path and emits "open-project-file" {path} to every window.
void push_and_emit(host::AppContext& app, const std::string& path);

// The running instance's side of a later launch: its deep link first, then the focus to "main",
// then each project file queued and announced.
// `focus_main` gives "main" the focus (errors ignored).
void handle_second_launch(host::AppContext& app, const std::vector<std::string>& args,
                          const std::function<void()>& focus_main);

void manage_launch_state(host::StateRegistry& states);
// consume_pending_open_files: every queued path, in order; the queue is left empty.
void register_launch_commands(host::CommandTable& table);

}  // namespace vm::launch
