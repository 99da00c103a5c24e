/*
 * Looks up this launch's migration report in the state registry and throws when it carries a text;
 * no report means no hold.
 */
#include "storage/data_migration/cleanup_hold.hpp"

#include "storage/data_migration/migration.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/states.hpp"

namespace vm::data_migration {

void refuse_orphan_cleanups_while_held(host::StateRegistry& states) {
  const auto report = states.try_get<MigrationReport>();
  if (report && report->text) throw host::CommandError(kOrphanCleanupsHeld);
}

}  // namespace vm::data_migration
