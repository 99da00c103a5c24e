// The whole command surface of the application, shared by the desktop app and velmaris-cli so
// that both answer the same table.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm {

// Registers the host's plug-ins, then each subsystem's commands (src/<subsystem>/commands.hpp),
// in registration order.
void register_all_commands(host::AppContext& app);

// Registers each module's managed state objects.
void manage_all_states(host::AppContext& app);

}  // namespace vm
