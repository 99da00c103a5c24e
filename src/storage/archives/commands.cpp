// The project archives' commands: export and import, each run on the blocking pool and answered
// from there, so that a long archive holds none of the command workers.
#include "storage/archives/project_archive.hpp"
#include "export/export_output/destination_rules.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/permissions.hpp"
#include "velmaris/host/scope.hpp"

namespace vm {

using export_output::DeniedPaths;

namespace {

// Runs a body on the blocking pool and answers from there; a failed body answers its text.
template <class F>
Json answer_from_blocking_pool(host::Invocation& inv, F body) {
  host::Responder respond = inv.defer();
  inv.app().runtime().spawn_blocking([body = std::move(body), respond] {
    try {
      respond(host::Answer{true, body()});
    } catch (const std::exception& e) {
      respond(host::Answer{false, Json(std::string(e.what()))});
    } catch (...) {
      respond(host::Answer{false, Json("unknown error in archive task")});
    }
  });
  return nullptr;
}

}  // namespace

void register_archive_commands(host::CommandTable& table) {
  table.add_async("export_project_archive", [](host::Invocation& inv) -> Json {
    archives::ExportArchiveArgs args{inv.str("projectId"), inv.str("projectPath"), inv.opt_str("videoPath"),
                                     inv.str("archivePath")};
    DeniedPaths denied(inv);
    denied.check(args.project_path);
    if (args.video_path && !args.video_path->empty()) denied.check(*args.video_path);
    denied.check(args.archive_path);
    denied.check(archives::part_file_path(args.archive_path));
    host::EventBus& events = inv.app().events();
    return answer_from_blocking_pool(inv, [args, &events]() -> Json {
      archives::export_project_archive(args, events);
      return nullptr;
    });
  });

  table.add_async("import_project_archive", [](host::Invocation& inv) -> Json {
    archives::ImportArchiveArgs args{inv.str("archivePath"), inv.str("destDir"), inv.str("projectId")};
    DeniedPaths denied(inv);
    denied.check(args.archive_path);
    denied.check(args.dest_dir, true);  // every extracted root file lands directly in it
    host::EventBus& events = inv.app().events();
    return answer_from_blocking_pool(inv, [args, &events]() -> Json {
      return archives::import_project_archive(args, events).to_json();
    });
  });
}

}  // namespace vm
