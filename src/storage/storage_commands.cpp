// The storage module's commands: the migration report, project archives, recordings folders and
// asset duplication.
#include <future>

#include "storage/errors.hpp"
#include "storage/migration.hpp"
#include "storage/project_archive.hpp"
#include "storage/project_duplicate.hpp"
#include "storage/recordings.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {

namespace {

using storage::StorageError;

// Runs a body on the blocking pool and waits for it; a failed task answers its text.
template <class F>
Json on_blocking_pool(host::Invocation& inv, F body) {
  // The body is moved into the task, which then owns what it captured; the calling handler blocks
  // in get() below until the task ends.
  auto future = inv.app().runtime().run_blocking([body = std::move(body)]() -> Json { return body(); });
  try {
    return future.get();
  } catch (const std::exception& e) {
    throw host::CommandError(std::string(e.what()));
  }
}

// Runs a body in the command's own task, turning storage errors into the command's answer.
template <class F>
Json in_task(F body) {
  try {
    return body();
  } catch (const host::CommandError&) {
    // Already in the form a command answers with, so it passes on unchanged.
    throw;
  } catch (const std::exception& e) {
    throw host::CommandError(std::string(e.what()));
  }
}

// Strict on purpose of its use: one item of another type refuses the whole list, so ["a", 3]
// throws instead of yielding just "a". For the orphan cleanup a shortened list would mean deleting
// the folders of the ids left out.
std::vector<std::string> read_string_list(const Json& v) {
  if (!v.is_array()) throw JsonError("invalid type: " + json_type_text(v) + ", expected a sequence");
  std::vector<std::string> out;
  for (const Json& item : v) {
    if (!item.is_string()) throw JsonError("invalid type: " + json_type_text(item) + ", expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

void register_storage_commands(host::CommandTable& table) {
  table.add_sync("get_migration_report", [](host::Invocation& inv) -> Json {
    auto report = inv.state<storage::migration::MigrationReport>("report");
    // A report without text answers JSON null, which keeps it distinct from an empty string.
    return report->text ? Json(*report->text) : Json(nullptr);
  });

  table.add_async("export_project_archive", [](host::Invocation& inv) -> Json {
    // The fields are filled by position, and neighbouring ones are strings, so a swapped order
    // would still compile; keep it in step with the struct.
    storage::ExportArchiveArgs args{inv.str("projectId"), inv.str("projectPath"), inv.opt_str("videoPath"),
                                    inv.str("archivePath")};
    host::EventBus& events = inv.app().events();
    // The arguments are copied into the body because it runs on another thread, while the event
    // bus is shared by reference with the application.
    return on_blocking_pool(inv, [args, &events]() -> Json {
      storage::export_project_archive(args, events);
      return nullptr;
    });
  });

  table.add_async("import_project_archive", [](host::Invocation& inv) -> Json {
    storage::ImportArchiveArgs args{inv.str("archivePath"), inv.str("destDir"), inv.str("projectId")};
    host::EventBus& events = inv.app().events();
    return on_blocking_pool(inv, [args, &events]() -> Json {
      return storage::import_project_archive(args, events).to_json();
    });
  });

  table.add_async("delete_recordings_dir", [](host::Invocation& inv) -> Json {
    std::string id = inv.str("projectId");
    // Capturing by reference works here because in_task runs the body before it returns, while the
    // id is still alive.
    return in_task([&]() -> Json {
      storage::delete_recordings_dir(id);
      return nullptr;
    });
  });

  table.add_async("cleanup_recordings_orphans", [](host::Invocation& inv) -> Json {
    auto keep = inv.read("keepProjectIds", read_string_list);
    // The answer is the number of folders removed, 0 when the keep list is empty.
    return in_task([&]() -> Json { return storage::cleanup_recordings_orphans(keep); });
  });

  table.add_async("duplicate_project_assets", [](host::Invocation& inv) -> Json {
    std::string old_id = inv.str("oldProjectId");
    std::string new_id = inv.str("newProjectId");
    // Both ids are plain strings: the source project comes first, the new one second.
    return in_task([&]() -> Json { return storage::duplicate_project_assets(old_id, new_id).to_json(); });
  });
}

}  // namespace vm
