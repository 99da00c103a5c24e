/*
 * Registers plug-ins in two phases and keeps a table of numbered resources. PluginRegistry::add()
 * lets a plug-in register its commands under its own name, and run_setups() later calls the
 * set-ups in registration order. ResourceTable hands out ids for shared objects and guards its map
 * with a mutex.
 */
#include "velmaris/host/plugin.hpp"

#include <stdexcept>

#include "velmaris/host/resources.hpp"

namespace vm::host {

void PluginCommands::add_sync(const std::string& command, Handler h) {
  app_->commands().add_sync(full_name(command), std::move(h));
}

void PluginCommands::add_async(const std::string& command, Handler h) {
  app_->commands().add_async(full_name(command), std::move(h));
}

void PluginCommands::add_raw(const std::string& command, Mode mode, Handler h) {
  app_->commands().add_raw(full_name(command), mode, std::move(h));
}

void PluginRegistry::add(AppContext& app, std::shared_ptr<Plugin> plugin) {
  if (!plugin) throw std::logic_error("null plugin");
  std::string name = plugin->name();
  // Checked before any command is registered, so a refused duplicate leaves no commands behind.
  if (find(name)) throw std::logic_error("plugin registered twice: " + name);
  PluginCommands commands(app, name);
  plugin->register_commands(commands);
  plugins_.push_back(std::move(plugin));
}

void PluginRegistry::run_setups(AppContext& app) {
  for (auto& p : plugins_) {
    try {
      p->setup(app);
    } catch (const std::exception& e) {
      // Adds the plug-in's name to the error. The first failure ends the loop, so later plug-ins
      // are not set up.
      throw std::runtime_error("plugin " + p->name() + " set-up failed: " + e.what());
    }
  }
}

Plugin* PluginRegistry::find(const std::string& name) const {
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

// --- resources -------------------------------------------------------------------------------

uint32_t ResourceTable::add(std::shared_ptr<Resource> r) {
  std::lock_guard<std::mutex> l(mutex_);
  uint32_t id = next_++;
  items_.emplace(id, std::move(r));
  return id;
}

std::shared_ptr<Resource> ResourceTable::get(uint32_t rid) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(uint32_t rid) {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return nullptr;
  auto r = std::move(it->second);
  items_.erase(it);
  return r;
}

// take() has released the lock before close() runs, so a resource may use the table while closing.
// If two callers close the same id, one gets the resource and the other gets false.
bool ResourceTable::close(uint32_t rid) {
  auto r = take(rid);
  if (!r) return false;
  r->close();
  return true;
}

// Creates the table on first use; the second lookup returns the one that the application state
// holds.
std::shared_ptr<ResourceTable> resource_table(AppContext& app) {
  if (auto t = app.states().try_get<ResourceTable>()) return t;
  app.states().manage(std::make_shared<ResourceTable>());
  return app.states().try_get<ResourceTable>();
}

}  // namespace vm::host
