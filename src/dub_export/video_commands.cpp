// export_dub_video, over the DubExportState the dub audio export shares (one dub export at a
// time, one cancel).
#include <memory>
#include <optional>
#include <string>

#include "dub_export/dub_run.hpp"
#include "dub_export/video_export.hpp"
#include "ffmpeg/setup.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/paths.hpp"

namespace vm {

using namespace vm::dub_export;

// The handler reads its states and config and claims the export slot on the calling side, so
// refusals leave as exceptions; the rendering itself goes to a blocking worker that answers
// through the deferred responder.
void register_dub_video_commands(host::CommandTable& table) {
  table.add_async("export_dub_video", [](host::Invocation& inv) -> Json {
    auto state = inv.state<DubExportState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    auto config = std::make_shared<DubVideoExportConfig>(inv.read("config", read_dub_video_config));
    DubVideoTools tools;
    tools.ffmpeg = ffmpeg_state->ffmpeg_path();
    try {
      tools.ffprobe = ffmpeg_state->ffprobe_path();
    } catch (const std::exception& e) {
      // A missing ffprobe does not stop the command here; its error text travels with the tools
      // instead.
      tools.ffprobe_error = e.what();
    }
    if (config->takes.empty() && config->audio_scope != "none") throw host::CommandError("aucune prise à exporter");
    const std::string cache = host::app_cache_dir();
    // The shared pointer lets every copy of the worker closure refer to one ticket, and the
    // optional lets the worker release it by hand without waiting for the closure to be destroyed.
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
      try {
        export_dub_video(*events, *state, tools, std::move(*config), cache);
      } catch (const std::exception& e) {
        answer = host::Answer{false, Json(std::string(e.what()))};
      } catch (...) {
        // Even an exception of unknown type becomes an answer, so that the caller is not left
        // waiting and the ticket below is still released.
        answer = host::Answer{false, Json(std::string("la tâche d'export vidéo a échoué"))};
      }
      ticket->reset();  // the slot is free before the answer goes out
      respond(std::move(answer));
    });
    return nullptr;
  });
}

}  // namespace vm
