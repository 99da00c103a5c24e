// The shared video upload's command, `upload_share_video`.
#pragma once
#include <functional>

#include "cloud/share_upload/share_upload.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::share_upload {

using ConfigSource = std::function<ShareUploadConfig()>;

// `config`: the deployment's by default; tests hand their fakes' origin and short time-outs.
void register_share_upload_commands(host::CommandTable& table, ConfigSource config = [] { return ShareUploadConfig{}; });

}  // namespace vm::share_upload
