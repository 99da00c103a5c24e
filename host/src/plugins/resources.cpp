/*
 * Registers a synchronous "close" command that drops one entry of the application's resource table
 * by its numeric id, answering null on success.
 */
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/resources.hpp"

namespace vm::host {

namespace {

class ResourcesPlugin : public Plugin {
 public:
  std::string name() const override { return "resources"; }
  void register_commands(PluginCommands& c) override {
    resource_table(c.app());
    c.add_sync("close", [](Invocation& inv) {
      uint64_t rid = inv.uinteger("rid");
      auto table = resource_table(inv.app());
      // The range check must precede the cast: 4294967296 would narrow to 0 and close resource 0
      // instead of failing.
      if (rid > UINT32_MAX || !table->close(static_cast<uint32_t>(rid)))
        throw CommandError("resource id " + std::to_string(rid) + " is invalid");
      return Json(nullptr);
    });
  }
};

}  // namespace

std::shared_ptr<Plugin> make_resources_plugin() { return std::make_shared<ResourcesPlugin>(); }

}  // namespace vm::host
