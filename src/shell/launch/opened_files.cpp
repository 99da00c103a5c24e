/*
 * Picks project files out of command lines and hands them to the interface through a queue guarded
 * by a mutex. The first launch fills the queue silently; a later launch resolves its arguments
 * against its own folder, then queues and announces each file. The command
 * consume_pending_open_files empties the queue. PendingOpenState has to be registered through
 * manage_launch_state before files arrive, since without it nothing is queued.
 */
#include "shell/launch/opened_files.hpp"

#include <filesystem>

#include "velmaris/host/instance.hpp"

namespace vm::launch {

bool is_project_file(const std::string& path) {
  std::filesystem::path p(path);
  std::string name = p.filename().string();
  size_t dot = name.rfind('.');
  // Refuses names without an extension: "rezeru" has no dot, ".rezeru" has its only dot at 0, and
  // "a." has nothing after it.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext != "rezeru" && ext != "zododaraz") return false;
  std::error_code ec;
  // The error_code form answers false for a missing or unreadable path instead of throwing.
  return std::filesystem::is_regular_file(p, ec);
}

std::vector<std::string> extract_project_files_from_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 1; i < args.size(); ++i)
    if (is_project_file(args[i])) out.push_back(args[i]);
  return out;
}

std::string absolute_against(const std::string& path, const std::string& cwd) {
  std::filesystem::path p(path);
  if (p.is_absolute()) return path;
  std::filesystem::path base(cwd);
  if (!base.is_absolute()) return "";
  for (const auto& part : p) {
    // Only "." is dropped; ".." stays as written. With cwd "/home/u", "./p/a.rezeru" gives
    // "/home/u/p/a.rezeru".
    if (part != ".") base /= part;
  }
  return base.string();
}

std::vector<std::string> project_files_of_launch(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> out;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string path = absolute_against(args[i], cwd);
    if (!path.empty() && is_project_file(path)) out.push_back(path);
  }
  return out;
}

void push_and_emit(host::AppContext& app, const std::string& path) {
  // The lock ends with this block, before the event goes out, so a receiver that consumes the
  // queue at once finds the path there and does not deadlock.
  if (auto state = app.states().try_get<PendingOpenState>()) {
    std::lock_guard<std::mutex> l(state->mutex);
    state->paths.push_back(path);
  }
  app.events().emit("open-project-file", Json{{"path", path}});
}

void handle_second_launch(host::AppContext& app, const std::vector<std::string>& args, const std::string& cwd,
                          const std::function<void()>& focus_main) {
  host::handle_deep_link_args(app, args);
  if (focus_main) focus_main();
  for (const auto& path : project_files_of_launch(args, cwd)) push_and_emit(app, path);
}

void queue_first_launch_files(host::AppContext& app, const std::vector<std::string>& args) {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  // When the working folder cannot be read, the empty cwd makes relative arguments drop out while
  // absolute ones are still accepted.
  std::vector<std::string> files = project_files_of_launch(args, ec ? "" : cwd);
  if (files.empty()) return;
  auto state = app.states().try_get<PendingOpenState>();
  if (!state) return;
  std::lock_guard<std::mutex> l(state->mutex);
  state->paths.insert(state->paths.end(), files.begin(), files.end());
}

void manage_launch_state(host::StateRegistry& states) { states.manage(std::make_shared<PendingOpenState>()); }

void register_launch_commands(host::CommandTable& table) {
  table.add_sync("consume_pending_open_files", [](host::Invocation& call) {
    auto state = call.state<PendingOpenState>("state");
    std::vector<std::string> taken;
    {
      std::lock_guard<std::mutex> l(state->mutex);
      // Taking and emptying are one step under the lock, so two calls cannot both receive a path,
      // and the JSON is built after the lock is released.
      taken.swap(state->paths);
    }
    return Json(taken);
  });
}

}  // namespace vm::launch
