// The host's own plug-ins and the argument shapes of their commands.
//
// Every argument object uses camelCase keys; "options" objects are optional, as is each of their
// keys. Paths are strings; with `options.baseDir` (a base-directory number, below) a path is
// taken relative to that folder, otherwise relative to the working folder. Byte data travels as a
// JSON array of integers 0..255.
//
// fs (asynchronous; every path is made canonical and checked against the call's scope first:
//     "forbidden path: <path>" when refused; the command then works on the canonical path)
//   exists          {path, options?{baseDir}}                                  -> bool
//   mkdir           {path, options?{baseDir, recursive, mode}}                 -> null
//   open            {path, options?{baseDir, read, write, append, truncate, create, createNew, mode}}
//                                                                              -> resource id
//                   A handle opened for writing works on a temporary sibling (holding the current
//                   content unless truncated) that "plugin:resources|close" fsyncs and renames
//                   over the path; a handle never closed leaves the file untouched.
//   write           {rid, data: bytes}                                         -> bytes written
//   read_dir        {path, options?{baseDir}}   -> [{name, isDirectory, isFile, isSymlink}]
//   read_file       {path, options?{baseDir}}                                  -> bytes
//   read_text_file  {path, options?{baseDir}}   -> string (the file must be valid UTF-8)
//   read_text_file_lines      {path, options?{baseDir}}                        -> resource id
//   read_text_file_lines_next {rid}             -> {line: string|null, done: bool}; at the end
//                   `done` is true, `line` null, and the reader is closed. "\n" and "\r\n" end lines.
//   remove          {path, options?{baseDir, recursive}}                       -> null
//                   (a symbolic link is removed itself, not its target)
//   rename          {oldPath, newPath, options?{oldPathBaseDir, newPathBaseDir}} -> null
//   stat            {path, options?{baseDir}}   -> {isFile, isDirectory, isSymlink, size, mtime,
//                   atime, birthtime, readonly, mode, uid, gid, dev, ino, nlink, rdev, blksize,
//                   blocks}; times in milliseconds since the epoch, birthtime null
//   write_file      {path, data: bytes,  options?{baseDir, append, create, createNew, mode}} -> null
//   write_text_file {path, data: string, options?{baseDir, append, create, createNew, mode}} -> null
//                   Written to a temporary sibling, fsynced, renamed into place (append copies the
//                   current content first); create=false refuses a missing file, createNew an
//                   existing one; mode applies to a new file (an existing file keeps its mode).
// event (synchronous)
//   emit     {event, payload?}                    -> null   broadcast to every window
//   emit_to  {target, event, payload?}            -> null   target: a window label, or an object
//                                                            with `label` (absent/"" = every window)
//   listen   {event, target?, handler?}           -> listener id
//   unlisten {event, eventId}                     -> null
//   Event names are made of letters, digits, '-', '/', ':' and '_'.
// log (synchronous)
//   log {level, message, location?, file?, line?, keyValues?} -> null
//       level 1 trace, 2 debug, 3 info, 4 warn, 5 error; written through vm::log with target
//       "webview" (location appended as " (<location>)" when present).
// path (synchronous)
//   basename {path, ext?}  dirname {path}  extname {path}  is_absolute {path}  normalize {path}
//   join {paths: [string]}  resolve {paths: [string]}  resolve_directory {directory, path?}
//   join concatenates and normalises lexically; resolve works right to left until a path is
//   absolute, then from the working folder, and normalises.
// app (synchronous): name, version, identifier -> string (no arguments)
// os (synchronous): arch, family, platform, os_type, hostname, locale (string|null), version,
//   exe_extension -> string
// resources (synchronous): close {rid} -> null
//
// Base-directory numbers: 1 Audio, 2 Cache, 3 Config, 4 Data, 5 LocalData, 6 Document,
// 7 Download, 8 Picture, 9 Public, 10 Video, 11 Resource, 12 Temp, 13 AppConfig, 14 AppData,
// 15 AppLocalData, 16 AppCache, 17 AppLog, 18 Desktop, 19 Executable, 20 Font, 21 Home,
// 22 Runtime, 23 Template.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/host/plugin.hpp"

namespace vm::host {

inline constexpr const char* kProductName = "Velmaris";
inline constexpr const char* kVersion = "1.10.0";

std::shared_ptr<Plugin> make_app_plugin();
std::shared_ptr<Plugin> make_event_plugin();
std::shared_ptr<Plugin> make_fs_plugin();
std::shared_ptr<Plugin> make_log_plugin();
std::shared_ptr<Plugin> make_os_plugin();
std::shared_ptr<Plugin> make_path_plugin();
std::shared_ptr<Plugin> make_resources_plugin();

// Adds the plug-ins above and those of desktop_plugins.hpp and instance.hpp: the host's own
// (app, event, path, resources, window), then notification, single-instance, window-state, os,
// http, deep-link, process, dialog, fs, opener and log in the start-up's registration order.
// The SQL plug-in comes later, from sql.hpp.
void register_host_plugins(AppContext& app);

// The folder of a base-directory number; nullopt for an unknown number or a folder that the
// desktop does not define (Runtime without XDG_RUNTIME_DIR).
std::optional<std::string> base_directory(int number);

// Event names of the event plug-in: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(const std::string& name);

// The listeners the pages registered through "plugin:event|listen".
struct PageListener {
  uint64_t id;
  std::string event;
  std::string window;  // window that listens
  std::string target;  // requested target label ("" any)
};
std::vector<PageListener> page_listeners(AppContext& app);
// True when the page of `window` listens to `event`.
bool page_listens(AppContext& app, const std::string& window, const std::string& event);
// Drops the listeners of `window`: its page is gone (a new page committed, its web process ended).
void forget_page_listeners(AppContext& app, const std::string& window);

}  // namespace vm::host
