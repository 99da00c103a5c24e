// The data migration's command: the report of this launch's start-up migration.
#include "storage/data_migration/migration.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {

void register_data_migration_commands(host::CommandTable& table) {
  table.add_sync("get_migration_report", [](host::Invocation& inv) -> Json {
    auto report = inv.state<data_migration::MigrationReport>("report");
    return report->text ? Json(*report->text) : Json(nullptr);
  });
}

}  // namespace vm
