// The registrations above the subsystems, in the table's order.
#include "app/commands.hpp"

#include "app/duplicate/project_duplicate.hpp"

namespace vm {

void register_app_commands(host::CommandTable& table) { storage::register_duplicate_commands(table); }

}  // namespace vm
