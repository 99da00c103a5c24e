// The desktop plug-ins: dialogs, opener, process, windows, notifications, window state, single
// instance and deep links. The plug-ins live in the headless host; what needs GTK (file
// choosers, the windows themselves) is reached through the services below, which the window
// layer manages as states when it starts. Without them (velmaris-cli, tests) those commands
// answer "<plugin> needs the application windows".
//
// dialog (asynchronous)
//   open    {options?{title, defaultPath, multiple, directory, filters:[{name, extensions:[..]}]}}
//           -> null (cancelled) | path | [paths] (multiple)
//   save    {options?{title, defaultPath, filters}}            -> null | path
//   message {message, title?, kind?("info"|"warning"|"error"), buttons?("Ok"|"OkCancel"|"YesNo"),
//            okLabel?, cancelLabel?}                          -> "Ok" | "Cancel" | "Yes" | "No"
//   Test hook: with VELMARIS_DIALOG_SCRIPT naming a file of JSON lines
//   {"dialog": "open"|"save"|"message", "answer": <value>}, each dialog takes the next line's
//   answer instead of showing anything ("no scripted answer left for dialog <kind>" at the end,
//   "scripted answer is for dialog <a>, not <b>" out of order).
// opener (asynchronous)
//   open_url {url, with?}        the address must pass the opener scope ("Not allowed to open
//                                url <url>"); handed to xdg-open
//   open_path {path, with?}      a file or folder with its default application
//   reveal_item_in_dir {paths}   the file manager shows each item selected in its folder
//   Test hook: with VELMARIS_OPENER_LOG naming a file, each request is appended to it as a JSON
//   line {"action", "target"} and nothing is opened.
// process
//   exit {code?}                 ends the main loop with `code` (0 when absent)
//   restart                      runs the program again in place of this process
// notification (asynchronous): notify {title, body?, icon?} -> null; a desktop without a
// notification service is not an error. is_permission_granted -> true,
//   request_permission / permission_state -> "granted".
// window (synchronous, on the main thread; `label` absent = the calling window)
//   see WindowControls::commands(); events emitted to the window itself:
//   "velmaris://resize" {width, height}, "velmaris://move" {x, y}, "velmaris://focus",
//   "velmaris://blur", "velmaris://close-requested", "velmaris://drag-enter" {paths, position},
//   "velmaris://drag-over" {position}, "velmaris://drag-drop" {paths, position},
//   "velmaris://drag-leave" (paths absolute, position {x, y} in the view).
// window-state (synchronous)
//   filename -> ".window-state.json" (in the configuration folder)
//   save_window_state {flags?}   saves every window but the denied ones
//   restore_state {label, flags?} applies the saved geometry to the window
// deep-link: get_current -> [urls] | null
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/host/plugin.hpp"

namespace vm::host {

// --- services of the window layer ----------------------------------------------------------

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  enum Kind { Open, Save, Message } kind = Open;
  std::string window;  // parent window label
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  // Message boxes
  std::string message;
  std::string level = "info";  // "info", "warning", "error"
  std::string buttons = "Ok";  // "Ok", "OkCancel", "YesNo"
  std::optional<std::string> ok_label, cancel_label;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Any thread but the main one; blocks until the user answers. The answer has the shape of
  // the dialog command's answer.
  virtual Json run(const DialogRequest& request) = 0;
};

// Window commands of the window plug-in, on the main thread.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  // The commands handled by window_command, by name.
  static const std::vector<std::string>& commands();
  // Throws WindowError ("window '<label>' not found") or std::invalid_argument (bad args).
  virtual Json window_command(const std::string& label, const std::string& command, const Json& args) = 0;
};

// --- plug-ins -------------------------------------------------------------------------------

std::shared_ptr<Plugin> make_dialog_plugin();
std::shared_ptr<Plugin> make_http_plugin();
std::shared_ptr<Plugin> make_opener_plugin();
std::shared_ptr<Plugin> make_process_plugin();
std::shared_ptr<Plugin> make_notification_plugin();
std::shared_ptr<Plugin> make_window_plugin();

// The file name of the opener/dialog test hooks.
inline constexpr const char* kDialogScriptVariable = "VELMARIS_DIALOG_SCRIPT";
inline constexpr const char* kOpenerLogVariable = "VELMARIS_OPENER_LOG";

// process|exit: the window layer installs its loop's exit; headless, the process ends at once.
void set_process_exit_handler(std::function<void(int)> handler);

// process|restart: releases what a new instance needs (the single-instance socket) and execs the
// program again with the same arguments. Returns only on failure (with the error text).
std::string restart_process();
// Registered by plug-ins that hold something a restarted instance must get (run before exec).
void on_before_restart(std::function<void()> release);

}  // namespace vm::host
