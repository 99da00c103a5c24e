// The dialog plug-in: file choosers and message boxes through the window layer's service, or
// scripted answers for end-to-end tests.
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/test_hooks.hpp"

namespace vm::host {

namespace {

const char* kind_name(DialogRequest::Kind k) {
  switch (k) {
    case DialogRequest::Open: return "open";
    case DialogRequest::Save: return "save";
    default: return "message";
  }
}

// The test hook: answers taken one by one from the script file, in order.
class DialogScript {
 public:
  // The file is read afresh on each call, and used_ counts the answers already taken. Blank lines
  // don't count: with the lines A, blank, B and used_ at 1, A is skipped, the blank line is
  // ignored and B is the answer.
  Json next(DialogRequest::Kind kind, const std::string& file) {
    // Held for the whole call, so two dialogs at the same time cannot take the same answer.
    std::lock_guard<std::mutex> l(mutex_);
    std::ifstream in(file);
    if (!in) throw CommandError("cannot read the dialog script " + file);
    std::string line;
    size_t index = 0;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (index++ < used_) continue;
      Json entry;
      try {
        entry = vm::parse_json_strict(line);
      } catch (const std::exception& e) {
        throw CommandError("dialog script " + file + ": " + e.what());
      }
      std::string wanted = entry.value("dialog", std::string());
      if (wanted != kind_name(kind))
        throw CommandError("scripted answer is for dialog " + wanted + ", not " + kind_name(kind));
      // Advanced only after the line has parsed and its kind has matched; a line that fails stays
      // next and fails again on the following call.
      ++used_;
      // An entry without "answer" yields null.
      return entry.contains("answer") ? entry["answer"] : Json(nullptr);
    }
    throw CommandError(std::string("no scripted answer left for dialog ") + kind_name(kind));
  }

 private:
  std::mutex mutex_;
  size_t used_ = 0;
};

// A missing key and an explicit null both mean "not given"; any other type than a string is an
// error and is not converted.
std::optional<std::string> opt_string(const Json& o, const char* key) {
  if (!o.contains(key) || o[key].is_null()) return std::nullopt;
  if (!o[key].is_string()) throw std::runtime_error(std::string("invalid type for `") + key + "`: expected a string");
  return o[key].get<std::string>();
}

// Missing and null read as false. Numbers and strings are refused, so 1 or "true" does not pass
// for true.
bool opt_bool(const Json& o, const char* key) {
  if (!o.contains(key) || o[key].is_null()) return false;
  if (!o[key].is_boolean()) throw std::runtime_error(std::string("invalid type for `") + key + "`: expected a boolean");
  return o[key].get<bool>();
}

// Builds the request for both file choosers. Kind and window are set before the options are looked
// at, so a call without options still gives a complete request with default settings.
DialogRequest file_request(Invocation& call, DialogRequest::Kind kind) {
  DialogRequest r;
  r.kind = kind;
  r.window = call.window();
  const Json& args = call.args();
  if (!args.contains("options") || args["options"].is_null()) return r;
  // The option checks run inside call.read(), so the plain runtime errors they throw pass through
  // it on their way to the caller.
  return call.read("options", [&](const Json& o) {
    if (!o.is_object()) throw std::runtime_error("invalid type: expected a map");
    r.title = opt_string(o, "title");
    r.default_path = opt_string(o, "defaultPath");
    // Read for open only; on a save request these two keys are ignored, whatever their type.
    if (kind == DialogRequest::Open) {
      r.multiple = opt_bool(o, "multiple");
      r.directory = opt_bool(o, "directory");
    }
    if (o.contains("filters") && !o["filters"].is_null()) {
      if (!o["filters"].is_array()) throw std::runtime_error("invalid type for `filters`: expected a sequence");
      // One malformed filter or extension rejects the whole request; nothing is dropped silently.
      // An empty list of extensions is accepted.
      for (const Json& f : o["filters"]) {
        DialogFilter filter;
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
            !f["extensions"].is_array())
          throw std::runtime_error("a filter is {name, extensions}");
        filter.name = f["name"].get<std::string>();
        for (const Json& e : f["extensions"]) {
          if (!e.is_string()) throw std::runtime_error("an extension is a string");
          filter.extensions.push_back(e.get<std::string>());
        }
        r.filters.push_back(std::move(filter));
      }
    }
    return r;
  });
}

// A missing kind becomes "info" and missing buttons become "Ok". A value that is given must match
// one of the listed words exactly, including case; otherwise the command fails and no default is
// used.
DialogRequest message_request(Invocation& call) {
  DialogRequest r;
  r.kind = DialogRequest::Message;
  r.window = call.window();
  r.message = call.str("message");
  r.title = call.opt_str("title");
  r.level = call.opt_str("kind").value_or("info");
  if (r.level != "info" && r.level != "warning" && r.level != "error")
    throw CommandError("unknown message kind " + r.level + " (info, warning, error)");
  r.buttons = call.opt_str("buttons").value_or("Ok");
  if (r.buttons != "Ok" && r.buttons != "OkCancel" && r.buttons != "YesNo")
    throw CommandError("unknown buttons " + r.buttons + " (Ok, OkCancel, YesNo)");
  r.ok_label = call.opt_str("okLabel");
  r.cancel_label = call.opt_str("cancelLabel");
  return r;
}

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  void register_commands(PluginCommands& c) override {
    // The handlers hold their own reference to the script, so it lives as long as they do. All
    // three commands share one position in it: the answers must stand in the order of the calls,
    // across the kinds of dialog.
    auto script = script_;
    auto run = [script](Invocation& call, const DialogRequest& request) -> Json {
      // Scripted answers exist only in a build with the test hooks.
      if constexpr (kTestHooks) {
        // An empty variable counts as unset. A scripted answer returns before the service is
        // looked up, so it needs no application windows.
        if (const char* file = std::getenv(kDialogScriptVariable); file && *file) return script->next(request.kind, file);
      }
      // Looked up on every call and not at registration, so the service may be put into the state
      // after the plug-ins are registered.
      auto service = call.app().states().try_get<DialogService>();
      if (!service) throw CommandError("dialog needs the application windows");
      return service->run(request);
    };
    // The request is built before run() starts, so bad arguments are reported even when the answer
    // would come from a script.
    c.add_async("open", [run](Invocation& call) { return run(call, file_request(call, DialogRequest::Open)); });
    c.add_async("save", [run](Invocation& call) { return run(call, file_request(call, DialogRequest::Save)); });
    c.add_async("message", [run](Invocation& call) { return run(call, message_request(call)); });
  }

 private:
  std::shared_ptr<DialogScript> script_ = std::make_shared<DialogScript>();
};

}  // namespace

std::shared_ptr<Plugin> make_dialog_plugin() { return std::make_shared<DialogPlugin>(); }

}  // namespace vm::host
