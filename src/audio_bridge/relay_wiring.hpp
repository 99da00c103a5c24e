// Where the relay meets the rest of the application: the media server's route (with its
// guards), and the lease port through which shot detection reads a cloud video.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "audio_bridge/relay.hpp"
#include "media/media_server/server.hpp"
#include "media/shot_detection/remote_video.hpp"

namespace vm::native_audio_relay {

// Relayed requests served at once; the rest of the media server's workers stay free for files.
inline constexpr unsigned kMaxRelayedRequests = 48;

// The route handler: refuses (403) a connection whose peer socket belongs to another user,
// since the route adds this user's token; answers 503 past kMaxRelayedRequests.
media_server::MediaRelayHandler make_route_handler(std::shared_ptr<MediaRelay> relay);

// Shot detection's relay port: one lease per run on the relay's own token and base address.
// `port` answers the media server's port (known once it is bound).
std::shared_ptr<shot_detection::RelayPort> make_shot_relay_port(std::shared_ptr<MediaRelay> relay,
                                                                std::function<uint16_t()> port);

}  // namespace vm::native_audio_relay
