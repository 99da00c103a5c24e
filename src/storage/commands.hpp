// Storage's registrations: the start-up data report, project archives, recordings and takes.
// (The "startup-data" and SQL plug-ins that open projects.db are added by the registry, in the
// plug-in order.)
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm {

// data_migration/, archives/, takes/.
void register_storage_commands(host::CommandTable& table);

}  // namespace vm
