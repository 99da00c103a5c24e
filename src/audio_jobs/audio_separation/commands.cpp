// The commands of the stem files and separation work files. The FFmpeg runs answer from the
// blocking pool; the file-system commands answer from their command worker.
#include <memory>

#include "audio_jobs/audio_separation/audio_import.hpp"
#include "audio_jobs/audio_separation/center_cut.hpp"
#include "audio_jobs/audio_separation/extraction.hpp"
#include "audio_jobs/audio_separation/stem_files.hpp"
#include "audio_jobs/audio_separation/work_cache.hpp"
#include "storage/data_migration/cleanup_hold.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/host/app.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/blocking_answer.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/permissions.hpp"

namespace vm {

using namespace vm::audio_separation;

namespace {

std::optional<double> opt_duration(host::Invocation& inv, const char* key) { return inv.opt_number(key); }

}  // namespace

// Command names and argument keys are matched as literal text, so renaming one here means changing
// its callers too. Handlers with nothing to report return nullptr, which is JSON null. Those that
// run FFmpeg read their arguments first and hand the pool a job that owns copies, so the job uses
// neither the invocation nor the handler's locals.
void register_audio_separation_commands(host::CommandTable& table) {
  table.add_async("export_stem_file", [](host::Invocation& inv) -> Json {
    const std::string project_id = inv.str("projectId");
    const std::string name = inv.str("stemFileName");
    const std::string dest = inv.str("destPath");
    // The destinations the calling page could write with the file plug-in's copy.
    const host::Admission write =
        inv.app().permissions().admit("plugin:fs|copy_file", inv.origin().window, inv.origin().app_pages);
    // A refused admission does not end the command here: it arrives as a null scope, and
    // export_stem_file decides what that means. The raw pointer is borrowed from write, which must
    // live until the call returns.
    export_stem_file(project_id, name, dest, write.allowed ? write.scope.get() : nullptr);
    return nullptr;
  });

  table.add_async("delete_stem_file", [](host::Invocation& inv) -> Json {
    delete_stem_file(inv.str("projectId"), inv.str("stemId"));
    return nullptr;
  });

  table.add_async("delete_project_stems", [](host::Invocation& inv) -> Json {
    delete_project_stems(inv.str("projectId"));
    return nullptr;
  });

  table.add_async("cleanup_stem_orphans", [](host::Invocation& inv) -> Json {
    const auto keep = inv.read("keepProjectIds", host::read_string_list);
    // Must come before the deletion. Its result is not looked at, so only an exception from it can
    // stop the cleanup.
    data_migration::refuse_orphan_cleanups_while_held(inv.app().states());
    return cleanup_stem_orphans(keep);
  });

  table.add_async("delete_temp_separation_audio", [](host::Invocation& inv) -> Json {
    delete_temp_separation_audio(inv.str("path"));
    return nullptr;
  });

  table.add_async("cleanup_separation_cache_orphans",
                  [](host::Invocation&) -> Json { return cleanup_separation_cache_orphans(); });

  table.add_async("extract_audio_for_separation", [](host::Invocation& inv) -> Json {
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    ExtractArgs a;
    a.video_path = inv.str("videoPath");
    a.audio_index = inv.read("audioIndex", host::read_u32);
    // Left empty when the caller gives none; build_separation_extract_args then puts in 48000. The
    // progress event and the total duration are optional as well, and without both of them
    // progress_on turns the events off.
    a.sample_rate = inv.opt_read("sampleRate", host::read_u32);
    a.progress_event = inv.opt_str("progressEvent");
    a.total_duration_seconds = opt_duration(inv, "totalDurationSeconds");
    // Captured as a plain pointer, so the application's event bus has to outlive the pool job. The
    // result is turned into JSON inside the job.
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(
        inv, [a, ffmpeg, events]() -> Json { return extract_audio_for_separation(a, *ffmpeg, *events).to_json(); });
  });

  table.add_async("extract_center_cut_track", [](host::Invocation& inv) -> Json {
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    CenterCutArgs a;
    a.project_id = inv.str("projectId");
    a.video_path = inv.str("videoPath");
    a.audio_index = inv.read("audioIndex", host::read_u32);
    a.stem_id = inv.str("stemId");
    a.assume_layout = inv.opt_str("assumeLayout");
    // No event name is read for this command, unlike the extraction above, although the job gets
    // the event bus too.
    a.total_duration_seconds = opt_duration(inv, "totalDurationSeconds");
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(
        inv, [a, ffmpeg, events]() -> Json { return extract_center_cut_track(a, *ffmpeg, *events).to_json(); });
  });

  table.add_async("import_audio_track", [](host::Invocation& inv) -> Json {
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    const std::string project_id = inv.str("projectId");
    const std::string src = inv.str("srcPath");
    const std::string stem_id = inv.str("stemId");
    // The strings and the FFmpeg state handle are captured by value; this job takes no event bus
    // and so has no way here to report progress.
    return host::answer_from_blocking_pool(inv, [project_id, src, stem_id, ffmpeg]() -> Json {
      return import_audio_track(project_id, src, stem_id, *ffmpeg).to_json();
    });
  });
}

}  // namespace vm
