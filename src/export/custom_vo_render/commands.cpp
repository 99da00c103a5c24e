// render_custom_vo and discard_custom_vo_render.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "export/custom_vo_render/render.hpp"
#include "export/custom_vo_render/render_folder.hpp"
#include "export/export_output/settings_reader.hpp"
#include "export/export_output/source_facts.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "storage/project/errors.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/uuid.hpp"
#include "velmaris/host/blocking_answer.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/paths.hpp"

namespace vm {

using namespace vm::custom_vo;

void register_custom_vo_commands(host::CommandTable& table) {
  // One cancel flag for every render, as the audio track export that follows a render has:
  // each render clears it when it starts, cancel_custom_vo_render raises it.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  table.add_async("render_custom_vo", [cancel](host::Invocation& inv) -> Json {
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    const CustomVoRenderArgs args = export_output::read_settings(inv, "args", read_custom_vo_args);
    try {
      export_output::require_regular_source(args.voice_path, true);
      export_output::require_regular_source(args.instrumental_path, true);
    } catch (const std::exception& e) {
      throw host::CommandError(e.what());
    }
    cancel->store(false);
    const std::string ffmpeg = ffmpeg_state->ffmpeg_path();
    // RenderFolder can be moved but not copied; the shared_ptr lets the job's closure hold it and
    // keeps the descriptor open until the job is done.
    std::shared_ptr<RenderFolder> folder;
    try {
      folder = std::make_shared<RenderFolder>(RenderFolder::open_or_create(render_folder_path()));
    } catch (const std::exception& e) {
      throw host::CommandError(storage::io_error_text(e));
    }
    // A fresh identifier gives each render its own file, which matters because render_blocking
    // creates it exclusively and fails if the name is taken.
    const std::string name = uuid_v7() + ".wav";
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(inv, [args, ffmpeg, folder, name, events, cancel]() -> Json {
      // Old renders are swept here, on the pool, before the new file exists.
      sweep_stale_renders(*folder);
      const double total = args.duration_sec;
      // render_blocking leaves a partial file behind when it throws, cancellation included, so the
      // file is removed by name before the same exception goes on. If the file was never created,
      // unlinkat fails and its result is ignored.
      try {
        render_blocking(ffmpeg, args, folder->fd(), name, [events, total](uint64_t frames) {
          // Frames are turned back into seconds for the interface: 24,576 frames at 48,000 a
          // second give 0.512.
          events->emit("custom-vo-render://progress",
                       Json{{"processedSec", static_cast<double>(frames) / kRate}, {"totalSec", total}});
        }, *cancel);
      } catch (...) {
        ::unlinkat(folder->fd(), name.c_str(), 0);
        throw;
      }
      return lossy_utf8(folder->path() + "/" + name);
    });
  });

  table.add_async("cancel_custom_vo_render", [cancel](host::Invocation&) -> Json {
    cancel->store(true);
    return nullptr;
  });

  table.add_sync("discard_custom_vo_render", [](host::Invocation& inv) -> Json {
    const std::string path = inv.str("path");
    std::string folder;
    try {
      folder = render_folder_path();
    } catch (const std::exception&) {
      throw host::CommandError("Chemin refusé.");
    }
    // A refused path leaves discard_render as a plain runtime_error and passes through here with
    // its own text; only system_error is translated.
    try {
      discard_render(path, folder);
    } catch (const std::system_error& e) {
      throw host::CommandError(storage::io_error_text(e));
    }
    return nullptr;
  });
}

}  // namespace vm
