// The application's wiring of the relay: the managed relay answers on the media server's
// relay route once the server starts, and shot detection gets a relay port on the same relay.
#include <gtest/gtest.h>
#include <httplib.h>

#include "audio_bridge/relay_auth.hpp"
#include "media/media_server/commands.hpp"
#include "media/media_server/server.hpp"
#include "media/shot_detection/remote_video.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::test {
namespace {

TEST(RelayWiring, TheManagedRelayServesTheMediaServersRelayRoute) {
  host::AppContext app(1, 1);
  manage_native_audio_state(app.states());
  media_server::start_media_server(app);
  auto relay = app.states().try_get<native_audio::MediaRelay>();
  auto server = app.states().try_get<media_server::MediaServer>();
  auto shots = app.states().try_get<shot_detection::ShotRelayState>();
  ASSERT_TRUE(relay && server && shots && shots->port);
  EXPECT_EQ(shots->port->base_origin(), relay->base());

  relay->set_auth("tok");
  auto lease = relay->open("p1", "b1", nullptr);
  ASSERT_TRUE(lease);
  auto input = (*lease)->register_resource("p1", "seg.ts", server->port);
  ASSERT_TRUE(input);
  // A closed player's URL: the relay route answers 403 (the file route would answer 404), and
  // nothing is fetched upstream.
  (*lease)->deactivate();
  httplib::Client c("127.0.0.1", server->port);
  auto r = c.Get(("/_native_audio/" + (*lease)->session() + "/" + input->name).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(c.Get("/_native_audio/x/y")->status, 404);
}

}  // namespace
}  // namespace vm::test
