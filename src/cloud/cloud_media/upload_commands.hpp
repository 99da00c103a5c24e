// The command `upload_project_media` (asynchronous; its work runs on the blocking pool).
#pragma once
#include <functional>

#include "cloud/cloud_media/upload.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::cloud_media {

using MediaUploadConfigSource = std::function<MediaUploadConfig()>;

// `config`: the deployment's by default; tests hand their fakes' origin and short time-outs.
void register_cloud_media_upload_commands(host::CommandTable& table,
                                          MediaUploadConfigSource config = default_media_upload_config);

}  // namespace vm::cloud_media
