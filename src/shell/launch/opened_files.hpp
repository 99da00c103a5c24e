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
// `path` made absolute against `cwd` ("." components dropped); an absolute path is kept as it
// is. A relative path without an absolute `cwd` to resolve it against answers "".
std::string absolute_against(const std::string& path, const std::string& cwd);
// The project files of a launch started in `cwd`, as absolute paths in argument order: a
// relative argument names a file of the folder that launch was started in.
std::vector<std::string> project_files_of_launch(const std::vector<std::string>& args, const std::string& cwd);

// Queues the path and emits "open-project-file" {path} to every window.
void push_and_emit(host::AppContext& app, const std::string& path);

// The running instance's side of a later launch started in `cwd`: its deep link first, then the
// focus to "main", then each project file (made absolute against `cwd`) queued and announced.
// `focus_main` gives "main" the focus (errors ignored).
void handle_second_launch(host::AppContext& app, const std::vector<std::string>& args, const std::string& cwd,
                          const std::function<void()>& focus_main);
// The first launch's project files (absolute against this process's working folder), queued
// without any event: the interface asks for them once its main page is up.
void queue_first_launch_files(host::AppContext& app, const std::vector<std::string>& args);

void manage_launch_state(host::StateRegistry& states);
// consume_pending_open_files: every queued path, in order; the queue is left empty.
void register_launch_commands(host::CommandTable& table);

}  // namespace vm::launch
