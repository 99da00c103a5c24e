// Media's registrations. Proxies and the media server come after storage in the table; the
// waveforms, thumbnails, encoder and shot detections after the shell's services.
//
// Files: proxy/ (probe, playback resolution, cache, ProxyState, HLS and stem renditions), media_server/
// (secret route, byte ranges, relay hook), waveform/ (check_tile_layout), thumbnails/,
// shot_detection/ (classify_media_address), encoder_detection/.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm {

// proxy/, media_server/.
void register_media_playback_commands(host::CommandTable& table);
// waveform/, thumbnails/, encoder_detection/, shot_detection/.
void register_media_analysis_commands(host::CommandTable& table);

}  // namespace vm
