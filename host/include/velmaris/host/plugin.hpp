// Plug-ins: named groups of commands called "plugin:<plugin>|<command>", admitted by the
// interface permission set, with a set-up hook run once the application is built.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"

namespace vm::host {

// Registers a plug-in's commands under their full names.
class PluginCommands {
 public:
  PluginCommands(AppContext& app, std::string plugin) : app_(&app), plugin_(std::move(plugin)) {}
  void add_sync(const std::string& command, Handler h);   // "plugin:<plugin>|<command>"
  void add_async(const std::string& command, Handler h);
  void add_raw(const std::string& command, Mode mode, Handler h);
  std::string full_name(const std::string& command) const { return "plugin:" + plugin_ + "|" + command; }
  AppContext& app() const { return *app_; }

 private:
  AppContext* app_;
  std::string plugin_;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once when the plug-in is added; may also manage state objects through commands.app().
  virtual void register_commands(PluginCommands& commands) = 0;
  // Run on the main thread after the application is built, in registration order. Throwing
  // stops start-up.
  virtual void setup(AppContext& app) {}
};

class PluginRegistry {
 public:
  // Registers the plug-in's commands at once. A second plug-in of the same name is a
  // programming error (std::logic_error).
  void add(AppContext& app, std::shared_ptr<Plugin> plugin);
  // Runs every set-up in registration order; the first failure is rethrown as
  // std::runtime_error("plugin <name> set-up failed: <what>") and later set-ups do not run.
  void run_setups(AppContext& app);
  const std::vector<std::shared_ptr<Plugin>>& all() const { return plugins_; }
  Plugin* find(const std::string& name) const;

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
};

}  // namespace vm::host
