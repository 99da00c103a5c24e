/*
 * Sets up the media server and answers its URL. The relay must be chosen before the task is built,
 * because the options move into it, and the port is read from the task before serving starts.
 */
#include "media/media_server/commands.hpp"

#include "media/media_server/server.hpp"

namespace vm::media_server {

void start_media_server(host::AppContext& app) {
  // The task and the managed MediaServer share this one immutable secret, so the two cannot
  // disagree.
  auto secret = std::make_shared<const std::string>(new_secret());
  MediaServerOptions options;
  // The native audio bridge's relay, GET /_native_audio/:session/:resource, when it is managed.
  if (auto route = app.states().try_get<MediaRelayRoute>()) options.relay = route->handler;
  auto task = std::make_shared<MediaServerTask>(secret, std::move(options));
  app.states().manage(std::make_shared<MediaServer>(MediaServer{task->port(), secret}));
  app.states().manage(task);
  if (auto managed = app.states().try_get<MediaServerTask>()) managed->start();
}

}  // namespace vm::media_server

namespace vm {

void register_media_server_commands(host::CommandTable& table) {
  table.add_sync("get_media_server_url", [](host::Invocation& inv) -> Json {
    return inv.state<media_server::MediaServer>("server")->url();
  });
}

}  // namespace vm
