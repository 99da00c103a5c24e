/*
 * Registers the three cloud separation commands: stem download, audio upload and job cancellation.
 * Each handler copies its arguments out of the invocation, then does the work on the blocking
 * pool, where a failure becomes a CommandError and a success the JSON answer.
 */
#include "audio_jobs/audio_separation/cloud_commands.hpp"

#include "audio_jobs/audio_separation/separation_client.hpp"
#include "audio_jobs/audio_separation/stem_download.hpp"
#include "velmaris/host/blocking_answer.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::audio_separation {

std::string separation_cache_folder() { return host::app_cache_dir() + "/separation"; }

// The configuration source is copied into each handler and called inside the job, so every run
// uses the configuration of that moment.
void register_cloud_separation_commands(host::CommandTable& table, CloudConfigSource config) {
  table.add_async("download_separation_stem", [config](host::Invocation& inv) -> Json {
    StemDownloadArgs a{inv.str("projectId"), inv.str("stemId"), inv.str("stemKind"), inv.str("downloadUrl"),
                       inv.str("bearerToken")};
    // Taken here because the job captures no reference to the invocation; the event bus must
    // outlive the job.
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(
        inv, [a, events, config]() -> Json { return download_separation_stem(a, *events, config()); });
  });

  table.add_async("upload_audio_for_separation", [config](host::Invocation& inv) -> Json {
    SeparationUploadArgs a{inv.str("audioPath"), inv.str("bearerToken"), inv.str("payloadJson"), inv.str("baseUrl")};
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(inv, [a, events, config]() -> Json {
      std::string folder;
      // A cache folder that cannot be determined is reported in the same JSON form as an upload's
      // own errors, so the interface has one shape to read.
      try {
        folder = separation_cache_folder();
      } catch (const std::exception&) {
        throw host::CommandError(to_json(UploadError::network(Refused(a.audio_path).what())));
      }
      CreateResult r = upload_audio_for_separation(a, folder, *events, config());
      // The result holds either an error or a response; once the error is ruled out, the std::get
      // below cannot throw.
      if (auto* error = std::get_if<UploadError>(&r)) throw host::CommandError(to_json(*error));
      return to_json(std::get<UploadResponse>(r));
    });
  });

  table.add_async("cancel_separation", [config](host::Invocation& inv) -> Json {
    const std::string job = inv.str("jobId");
    const std::string token = inv.str("bearerToken");
    const std::string base = inv.str("baseUrl");
    return host::answer_from_blocking_pool(inv, [job, token, base, config]() -> Json {
      // An empty optional means the cancellation succeeded, answered as JSON null.
      if (auto error = cancel_separation(job, token, base, config())) throw host::CommandError(*error);
      return nullptr;
    });
  });
}

}  // namespace vm::audio_separation
