// The cloud media's registrations: share uploads, media upload and download, cloud waveforms and
// thumbnails. They come last in the table.
//
// Files: cloud_media/ (request_checks, sync_requests, upload and download, download_relay), cloud_waveform/,
// cloud_thumbnail/, share_upload/.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm {

// share_upload/, cloud_media/, cloud_waveform/, cloud_thumbnail/.
void register_cloud_media_commands(host::CommandTable& table);

}  // namespace vm
