// The presence commands and the start of the worker.
#include "shell/discord/presence_worker.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {

void register_discord_commands(host::CommandTable& table) {
  table.add_sync("discord_rpc_apply", [](host::Invocation& inv) {
    auto state = inv.state<discord::DiscordRpcState>("state");
    // Starts without an activity, so a missing or null key sends an Apply that clears what Discord
    // shows.
    discord::Msg msg{discord::Msg::Kind::Apply, std::nullopt};
    const Json& args = inv.args();
    if (args.is_object() && args.contains("activity") && !args["activity"].is_null())
      msg.activity = inv.read("activity", discord::read_activity_payload);
    try {
      // Only queues the message: the command answers null without waiting for the worker, so a
      // failed connection does not show up here. What is caught is a channel that no longer takes
      // messages.
      state->send(std::move(msg));
    } catch (const std::exception& e) {
      throw host::CommandError(e.what());
    }
    return Json(nullptr);
  });
  table.add_sync("discord_rpc_shutdown", [](host::Invocation& inv) {
    auto state = inv.state<discord::DiscordRpcState>("state");
    try {
      state->send(discord::Msg{discord::Msg::Kind::Shutdown, std::nullopt});
    } catch (const std::exception& e) {
      throw host::CommandError(e.what());
    }
    return Json(nullptr);
  });
}

void discord::start_discord_presence(host::AppContext& app) {
  discord::PresenceOptions options;
  host::EventBus* events = &app.events();
  // Called on the worker thread, so the bus behind this raw pointer has to outlive the worker.
  options.on_status = [events](bool connected) { events->emit(discord::kStatusEvent, Json{{"connected", connected}}); };
  app.states().manage(discord::spawn_worker(std::move(options)));
}

}  // namespace vm
