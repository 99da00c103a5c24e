// Media's registrations, module by module, in the table's order.
#include "media/commands.hpp"

#include "media/encoder_detection/encoders.hpp"
#include "media/media_server/commands.hpp"
#include "media/proxy/commands.hpp"
#include "media/shot_detection/shot_detection.hpp"
#include "media/thumbnails/thumbnail.hpp"
#include "media/waveform/waveform_cache.hpp"
#include "media/waveform/waveform_peaks.hpp"

namespace vm {

// The order of these calls is the order of registration, so proxies must stay ahead of the media
// server.
void register_media_playback_commands(host::CommandTable& table) {
  register_proxy_commands(table);
  register_media_server_commands(table);
}

// Kept apart from the playback group so that the caller can register other modules between the
// two; the order of the calls matters here as well.
void register_media_analysis_commands(host::CommandTable& table) {
  register_waveform_commands(table);
  register_waveform_cache_commands(table);
  register_thumbnail_commands(table);
  register_encoder_commands(table);
  register_shot_detection_commands(table);
}

}  // namespace vm
