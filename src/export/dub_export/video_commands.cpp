// export_dub_video, over the DubExportState the dub audio export shares (one dub export at a
// time, one cancel).
#include <memory>
#include <optional>
#include <string>

#include "export/dub_export/dub_run.hpp"
#include "export/dub_export/video_export.hpp"
#include "export/dub_export/dub_checks.hpp"
#include "export/export_output/destination_rules.hpp"
#include "export/export_output/settings_reader.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/paths.hpp"

namespace vm {

using namespace vm::dub_export;

// Registers the command in two stages: the request is read and checked here, then the export runs
// on a blocking thread and answers through respond. The checks come before the slot is taken, so a
// refused request does not occupy it.
void register_dub_video_commands(host::CommandTable& table) {
  table.add_async("export_dub_video", [](host::Invocation& inv) -> Json {
    auto state = inv.state<DubExportState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    auto config = std::make_shared<DubVideoExportConfig>(export_output::read_settings(inv, "config", read_dub_video_config));
    DubVideoTools tools;
    tools.ffmpeg = ffmpeg_state->ffmpeg_path();
    try {
      // A missing FFprobe does not stop the command here; its error text is kept for the one case
      // in export_dub_video that needs the probe.
      tools.ffprobe = ffmpeg_state->ffprobe_path();
    } catch (const std::exception& e) {
      tools.ffprobe_error = e.what();
    }
    if (config->takes.empty() && config->audio_scope != "none") throw host::CommandError("aucune prise à exporter");
    std::vector<std::string> sources{config->source_path};
    if (config->base_stem_path) sources.push_back(*config->base_stem_path);
    try {
      check_dub_values(config->duration_sec, config->start_sec, config->takes);
      // With scope "none" the takes are not mixed, so their files are not checked as sources. They
      // are still added to the list below, so the export cannot overwrite them.
      check_dub_sources(config->audio_scope == "none" ? std::vector<DubTakeInput>{} : config->takes, sources);
    } catch (const std::exception& e) {
      throw host::CommandError(e.what());
    }
    for (const DubTakeInput& t : config->takes) sources.push_back(t.file_path);
    export_output::check_export_destination(inv, config->out_path, sources);
    const std::string cache = host::app_cache_dir();
    // The holder is shared so that copies of the job refer to one ticket, and a single reset frees
    // the slot whichever copies remain.
    auto ticket = std::make_shared<std::optional<DubExportState::Ticket>>();
    try {
      ticket->emplace(state->begin());
    } catch (const DubExportError& e) {
      throw host::CommandError(e.what());
    }
    host::EventBus* events = &inv.app().events();
    auto respond = inv.defer();
    inv.app().runtime().spawn_blocking([state, config, ticket, tools, cache, events, respond] {
      host::Answer answer{true, Json(nullptr)};
      // Exceptions become an answer here, so that the reset and respond below are still reached
      // after a failure.
      try {
        export_dub_video(*events, *state, tools, std::move(*config), cache);
      } catch (const std::exception& e) {
        answer = host::Answer{false, Json(std::string(e.what()))};
      } catch (...) {
        answer = host::Answer{false, Json(std::string("la tâche d'export vidéo a échoué"))};
      }
      ticket->reset();  // the slot is free before the answer goes out
      respond(std::move(answer));
    });
    return nullptr;
  });
}

}  // namespace vm
