// run_audio_export and cancel_audio_export: one cancel flag shared by every audio track export.
#include <atomic>
#include <memory>

#include "export/audio_export/audio_export.hpp"
#include "export/export_output/destination_rules.hpp"
#include "export/export_output/settings_reader.hpp"
#include "export/export_output/source_facts.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/host/blocking_answer.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::audio_export {

// The flag sits behind a shared_ptr so that a job on the blocking pool can hold its own reference
// while the commands reach the same flag through the state.
struct AudioExportState {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vm::audio_export

namespace vm {

using namespace vm::audio_export;

void manage_audio_export_state(host::StateRegistry& states) { states.manage(std::make_shared<AudioExportState>()); }

void register_audio_export_commands(host::CommandTable& table) {
  table.add_async("run_audio_export", [](host::Invocation& inv) -> Json {
    auto state = inv.state<AudioExportState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    const AudioExportArgs args = export_output::read_settings(inv, "args", read_audio_export_args);
    // Both checks run before the destination is examined and before the flag is touched, and their
    // exceptions become command errors with the same text.
    try {
      check_audio_export_args(args);
      export_output::require_regular_source(args.input_path);
    } catch (const std::exception& e) {
      throw host::CommandError(e.what());
    }
    export_output::check_export_destination(inv, args.dest_path, {args.input_path});
    // A flag still raised by an earlier cancel would stop this export at once, so it is lowered
    // before the job is handed over.
    state->cancel->store(false);
    const std::string ffmpeg = ffmpeg_state->ffmpeg_path();
    const std::string ffprobe = ffmpeg_state->ffprobe_path();
    auto cancel = state->cancel;
    // The job keeps a plain pointer, so the event bus has to outlive it.
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(
        inv, [args, cancel, ffmpeg, ffprobe, events]() -> Json {
          return run_ffmpeg_audio(args, *cancel, ffmpeg, ffprobe, *events);
        });
  });

  table.add_async("cancel_audio_export", [](host::Invocation& inv) -> Json {
    // Raises the flag and answers at once; the stopped export reports false through its own
    // command.
    inv.state<AudioExportState>("state")->cancel->store(true);
    return nullptr;
  });
}

}  // namespace vm
