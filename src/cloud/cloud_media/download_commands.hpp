// The cloud media download's commands and its managed state (`CloudDownloadState`).
#pragma once

namespace vm::host {
class CommandTable;
class StateRegistry;
}  // namespace vm::host

namespace vm {
void register_cloud_download_commands(host::CommandTable& table);
void manage_cloud_download_state(host::StateRegistry& states);
}  // namespace vm
