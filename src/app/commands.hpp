// The registrations of what sits above every subsystem: project duplication, which copies the
// files of storage's and media's folders. The executables themselves (desktop/, cli/) register
// nothing here; the desktop's end-to-end commands exist only in test builds (desktop/test_commands).
//
// Files: desktop/ (startup, test_commands, main_loop_probe), cli/, duplicate/.
#pragma once
#include "velmaris/host/commands.hpp"

namespace vm {

// duplicate/: duplicate_project_assets.
void register_app_commands(host::CommandTable& table);

}  // namespace vm
