// The hold on the orphan clean-ups: while this launch's start-up report has a text (the migration
// did not complete, or the projects database was set aside and may not know every project), a
// folder missing from the keep list may still belong to a project, so nothing is deleted.
#pragma once

namespace vm::host {
class StateRegistry;
}

namespace vm::data_migration {

inline constexpr const char* kOrphanCleanupsHeld =
    "Nettoyage des fichiers orphelins suspendu : le rapport de démarrage signale des projets peut-être inconnus de "
    "la liste des projets";

// Throws host::CommandError kOrphanCleanupsHeld while the managed MigrationReport has a text.
// Without a managed report (no start-up migration ran), nothing is held.
void refuse_orphan_cleanups_while_held(host::StateRegistry& states);

}  // namespace vm::data_migration
