// The commands of the dub exports: `export_dub_audio` and `cancel_dub_export`, over the one
// process-wide DubExportState (the dub video export shares it).
#include <memory>
#include <string>

#include "export/dub_export/audio_export.hpp"
#include "export/dub_export/dub_run.hpp"
#include "export/export_output/destination_rules.hpp"
#include "export/export_output/settings_reader.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {

using namespace vm::dub_export;

namespace {

// The files an export reads, none of which it may write over.
std::vector<std::string> dub_audio_sources(const DubAudioExportConfig& c) {
  // Whichever of the stem and the source is set is listed, even when the mix uses only one of
  // them. A take file used twice appears twice, which does no harm to a membership test.
  std::vector<std::string> out;
  if (c.base_stem_path) out.push_back(*c.base_stem_path);
  if (c.source_path) out.push_back(*c.source_path);
  for (const DubTakeInput& t : c.takes) out.push_back(t.file_path);
  return out;
}

}  // namespace

void manage_dub_export_state(host::StateRegistry& states) { states.manage(std::make_shared<DubExportState>()); }

void register_dub_export_commands(host::CommandTable& table) {
  table.add_async("export_dub_audio", [](host::Invocation& inv) -> Json {
    auto state = inv.state<DubExportState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    auto config = std::make_shared<DubAudioExportConfig>(export_output::read_settings(inv, "config", read_dub_audio_config));
    // A Ticket can be moved but not copied, so a shared optional holds it for the task's lambda,
    // which captures by value. If a later step throws before the task exists, the last pointer
    // goes away and the Ticket's destructor frees the slot.
    auto ticket = std::make_shared<std::optional<DubExportState::Ticket>>();
    try {
      // begin() also clears the cancel flag, so a cancel counts from this point on, even before
      // FFmpeg is started.
      ticket->emplace(state->begin());
    } catch (const DubExportError& e) {
      throw host::CommandError(e.what());
    }
    // The slot is already held here, and a refused destination releases it by unwinding.
    export_output::check_export_destination(inv, config->out_path, dub_audio_sources(*config));
    const DubAudioTools tools{ffmpeg_state->ffmpeg_path(), ffmpeg_state->ffprobe_path()};
    host::EventBus* events = &inv.app().events();
    auto respond = inv.defer();
    inv.app().runtime().spawn_blocking([state, config, ticket, tools, events, respond] {
      host::Answer answer{true, Json(nullptr)};
      try {
        export_dub_audio(*events, *state, tools, *config);
      } catch (const std::exception& e) {
        answer = host::Answer{false, Json(std::string(e.what()))};
      } catch (...) {
        // The task must end with an answer whatever was thrown, or the deferred call would stay
        // open.
        answer = host::Answer{false, Json(std::string("la tâche d'export audio a échoué"))};
      }
      ticket->reset();  // the slot is free before the answer goes out
      respond(std::move(answer));
    });
    return nullptr;
  });

  table.add_sync("cancel_dub_export", [](host::Invocation& inv) -> Json {
    // With no export running this only raises the flag, which the next begin() lowers again.
    inv.state<DubExportState>("state")->cancel();
    return nullptr;
  });
}

}  // namespace vm
