// The cloud media's registrations, module by module, in the table's order.
#include "cloud/commands.hpp"

#include "cloud/cloud_media/download_commands.hpp"
#include "cloud/cloud_media/upload_commands.hpp"
#include "cloud/cloud_thumbnail/commands.hpp"
#include "cloud/cloud_waveform/commands.hpp"
#include "cloud/share_upload/commands.hpp"

namespace vm {

void register_cloud_media_commands(host::CommandTable& table) {
  share_upload::register_share_upload_commands(table);
  cloud_media::register_cloud_media_upload_commands(table);
  cloud_waveform::register_cloud_waveform_commands(table);
  cloud_thumbnail::register_cloud_thumbnail_commands(table);
  register_cloud_download_commands(table);
}

}  // namespace vm
