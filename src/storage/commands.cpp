// Storage's registrations, module by module, in the table's order.
#include "storage/commands.hpp"

namespace vm {

void register_data_migration_commands(host::CommandTable&);  // data_migration/commands.cpp
void register_archive_commands(host::CommandTable&);         // archives/commands.cpp
void register_take_commands(host::CommandTable&);            // takes/take_commands.cpp

void register_storage_commands(host::CommandTable& table) {
  register_data_migration_commands(table);
  register_archive_commands(table);
  register_take_commands(table);
}

}  // namespace vm
