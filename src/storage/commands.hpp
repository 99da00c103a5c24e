// Storage's registrations: the start-up data report, project archives, recordings and takes.
// (The "startup-data" and SQL plug-ins that open projects.db are added by the registry, in the
// plug-in order.)
//
// Files: project/ (id rule, projects.db schema, fs_util), takes/ (take_files: the write in parts through
// a .part and its .take.json; take_recovery, take_trash, take_commands), data_migration/ (with
// cleanup_hold), archives/ (ZIP writer, libzip reader, 64 MiB bounds), stems/, clips/.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm {

// data_migration/, archives/, takes/.
void register_storage_commands(host::CommandTable& table);

}  // namespace vm
