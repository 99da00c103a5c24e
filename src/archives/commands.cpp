// The project archives' commands: export and import, each run on the blocking pool.
#include "archives/project_archive.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {

namespace {

// Runs a body on the blocking pool and waits for it; a failed task answers its text.
template <class F>
Json on_blocking_pool(host::Invocation& inv, F body) {
  auto future = inv.app().runtime().run_blocking([body = std::move(body)]() -> Json { return body(); });
  try {
    return future.get();
  } catch (const std::exception& e) {
    throw host::CommandError(std::string(e.what()));
  }
}

}  // namespace

void register_archive_commands(host::CommandTable& table) {
  table.add_async("export_project_archive", [](host::Invocation& inv) -> Json {
    archives::ExportArchiveArgs args{inv.str("projectId"), inv.str("projectPath"), inv.opt_str("videoPath"),
                                     inv.str("archivePath")};
    host::EventBus& events = inv.app().events();
    return on_blocking_pool(inv, [args, &events]() -> Json {
      archives::export_project_archive(args, events);
      return nullptr;
    });
  });

  table.add_async("import_project_archive", [](host::Invocation& inv) -> Json {
    archives::ImportArchiveArgs args{inv.str("archivePath"), inv.str("destDir"), inv.str("projectId")};
    host::EventBus& events = inv.app().events();
    return on_blocking_pool(inv, [args, &events]() -> Json {
      return archives::import_project_archive(args, events).to_json();
    });
  });
}

}  // namespace vm
