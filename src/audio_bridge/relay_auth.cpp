/*
 * Creates the one media relay and shares it through the state registry with the token command, the
 * media server's route and shot detection's port. The command looks the relay up when it runs, so
 * the relay must be registered by then.
 */
#include "audio_bridge/relay_auth.hpp"

#include <memory>

#include "audio_bridge/relay_wiring.hpp"
#include "media/media_server/server.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/settings.hpp"
#include "velmaris/host/states.hpp"

namespace vm {

void register_native_audio_commands(host::CommandTable& table) {
  table.add_sync("audio_cloud_set_auth", [](host::Invocation& inv) -> Json {
    auto relay = inv.state<native_audio::MediaRelay>("relay");
    relay->set_auth(inv.opt_str("token"));
    return nullptr;
  });
}

void manage_native_audio_state(host::StateRegistry& states) {
  auto relay = std::make_shared<native_audio::MediaRelay>(host::deployment_settings().cloud_origin);
  states.manage(relay);
  states.manage(std::make_shared<media_server::MediaRelayRoute>(
      media_server::MediaRelayRoute{native_audio_relay::make_route_handler(relay)}));
  // The registry owns this port, so it outlives every call of it.
  host::StateRegistry* registry = &states;
  // Looks the media server up at each call, not here, so a server registered later is still found;
  // 0 means there is none.
  auto port = [registry]() -> uint16_t {
    auto server = registry->try_get<media_server::MediaServer>();
    return server ? server->port : 0;
  };
  states.manage(std::make_shared<shot_detection::ShotRelayState>(
      shot_detection::ShotRelayState{native_audio_relay::make_shot_relay_port(relay, port)}));
}

}  // namespace vm
