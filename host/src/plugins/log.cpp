#include "velmaris/base/log.hpp"
#include "velmaris/host/plugins.hpp"

namespace vm::host {

namespace {

// A page's text stays on its own line of the log: a line break in it would start a record that
// looks like one of the host's own.
std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

class LogPlugin : public Plugin {
 public:
  std::string name() const override { return "log"; }
  void register_commands(PluginCommands& c) override {
    c.add_sync("log", [](Invocation& inv) {
      int64_t level = inv.integer("level");
      std::string message = inv.str("message");
      auto location = inv.opt_str("location");
      // The page numbers levels from the least severe up.
      LogLevel l;
      switch (level) {
        case 1: l = LogLevel::Trace; break;
        case 2: l = LogLevel::Debug; break;
        case 3: l = LogLevel::Info; break;
        case 4: l = LogLevel::Warn; break;
        case 5: l = LogLevel::Error; break;
        default:
          throw CommandError("invalid args `level` for command `" + inv.name() + "`: invalid value: integer `" +
                             std::to_string(level) + "`, expected a level from 1 to 5");
      }
      if (location && !location->empty()) message += " (" + *location + ")";
      vm::log(l, "webview", one_line(message));
      return Json(nullptr);
    });
  }
};

}  // namespace

std::shared_ptr<Plugin> make_log_plugin() { return std::make_shared<LogPlugin>(); }

}  // namespace vm::host
