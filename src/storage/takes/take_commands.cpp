// The take commands: recordings folders, take files, their trash and their recovery.
#include "storage/data_migration/cleanup_hold.hpp"
#include "storage/project/errors.hpp"
#include "storage/takes/recordings.hpp"
#include "storage/takes/take_files.hpp"
#include "velmaris/host/app.hpp"
#include "storage/takes/take_recovery.hpp"
#include "storage/takes/take_trash.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {

namespace {

using storage::StorageError;

// Runs a body in the command's own task, turning storage errors into the command's answer.
template <class F>
Json in_task(F body) {
  try {
    return body();
  } catch (const host::CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw host::CommandError(std::string(e.what()));
  }
}


}  // namespace

void register_take_commands(host::CommandTable& table) {
  table.add_async("delete_recordings_dir", [](host::Invocation& inv) -> Json {
    std::string id = inv.str("projectId");
    return in_task([&]() -> Json {
      storage::delete_recordings_dir(id);
      return nullptr;
    });
  });

  table.add_async("cleanup_recordings_orphans", [](host::Invocation& inv) -> Json {
    auto keep = inv.read("keepProjectIds", host::read_string_list);
    data_migration::refuse_orphan_cleanups_while_held(inv.app().states());
    return in_task([&]() -> Json { return storage::cleanup_recordings_orphans(keep); });
  });

  // Raw body: the header line {projectId, takeId}, then the WAV bytes. The desktop transport
  // streams the body into the sink as it reads it, so an hour's take is never held whole here;
  // a body that came whole (headless callers) goes through a sink of its own. A long take comes
  // in parts (the header line's `offset` and `more`): each but the last answers null.
  table.add_streamed(
      "write_take_file", host::Mode::Async, [] { return std::make_shared<storage::TakeFileSink>(); },
      [](host::Invocation& inv) -> Json {
        return in_task([&]() -> Json {
          std::optional<std::string> path = storage::write_take_file(inv.body_sink(), inv.body());
          return path ? Json(*path) : Json(nullptr);
        });
      });

  table.add_async("delete_take_file", [](host::Invocation& inv) -> Json {
    std::string id = inv.str("projectId");
    std::string path = inv.str("path");
    return in_task([&]() -> Json { return storage::delete_take_file(id, path); });
  });

  // A deleted take's file set aside until the project is saved, brought back by an undo or a
  // discarded change, removed for good once the saved project no longer names it: each command
  // takes {projectId, <paths>} and answers how many files it moved or removed.
  using PathsRoutine = std::uint32_t (*)(const std::string&, const std::vector<std::string>&);
  auto paths_command = [&table](const char* name, const char* key, PathsRoutine routine) {
    table.add_async(name, [key, routine](host::Invocation& inv) -> Json {
      std::string id = inv.str("projectId");
      auto paths = inv.read(key, host::read_string_list);
      return in_task([&]() -> Json { return routine(id, paths); });
    });
  };
  paths_command("trash_take_files", "paths", storage::trash_take_files);
  paths_command("restore_take_files", "paths", storage::restore_take_files);
  paths_command("purge_take_trash", "keepPaths", storage::purge_take_trash);

  // Takes the app stopped writing before their file was in place, offered back when the project
  // opens: listed, then put in place or removed ({projectId, takeId}) when the user says so.
  table.add_async("list_take_parts", [](host::Invocation& inv) -> Json {
    std::string id = inv.str("projectId");
    return in_task([&]() -> Json {
      Json out = Json::array();
      for (const storage::TakePart& part : storage::list_take_parts(id)) out.push_back(part.to_json());
      return out;
    });
  });
  table.add_async("recover_take_part", [](host::Invocation& inv) -> Json {
    std::string id = inv.str("projectId");
    std::string take = inv.str("takeId");
    return in_task([&]() -> Json { return storage::recover_take_part(id, take); });
  });
  table.add_async("discard_take_part", [](host::Invocation& inv) -> Json {
    std::string id = inv.str("projectId");
    std::string take = inv.str("takeId");
    return in_task([&]() -> Json { return storage::discard_take_part(id, take); });
  });
}

}  // namespace vm
