/*
 * Registers the transcription commands and starts the background sweep of their cache. Extraction
 * and upload read their arguments from the invocation first, then run on the blocking pool with
 * copies of what they need; deletion and the sweep command run directly in their handlers. Upload
 * errors leave as structured JSON inside a CommandError, while the start-up sweep has no caller
 * and writes its outcome to standard error.
 */
#include "audio_jobs/transcription/commands.hpp"

#include <chrono>
#include <cstdio>

#include "engines/ffmpeg/setup.hpp"
#include "audio_jobs/transcription/transcription.hpp"
#include "velmaris/host/blocking_answer.hpp"

namespace vm::transcription {

namespace {

ExtractRequest read_extract_request(host::Invocation& inv) {
  ExtractRequest r;
  r.input_path = inv.str("inputPath");
  const uint64_t index = inv.uinteger("audioIndex");
  // The argument is read as 64 bits, so this check must come before the cast: 4294967296 would
  // otherwise wrap to stream 0.
  if (index > UINT32_MAX)
    throw host::CommandError("invalid args `audioIndex` for command `" + inv.name() + "`: invalid value: integer `" +
                             std::to_string(index) + "`, expected u32");
  r.audio_index = static_cast<uint32_t>(index);
  r.in_seconds = inv.opt_number("inSeconds");
  r.out_seconds = inv.opt_number("outSeconds");
  return r;
}

}  // namespace

void register_transcription_commands(host::CommandTable& table, audio_separation::CloudConfigSource config) {
  table.add_async("extract_audio_for_transcription", [](host::Invocation& inv) -> Json {
    const ExtractRequest r = read_extract_request(inv);
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    // Both paths are copied into strings here, so the pool job needs neither the invocation nor
    // the state object.
    const std::string ffmpeg = ffmpeg_state->ffmpeg_path();
    const std::string ffprobe = ffmpeg_state->ffprobe_path();
    return host::answer_from_blocking_pool(
        inv, [r, ffmpeg, ffprobe]() -> Json { return to_json(extract_audio_for_transcription(r, ffmpeg, ffprobe)); });
  });

  table.add_async("upload_audio_for_transcription", [config](host::Invocation& inv) -> Json {
    TranscriptionUploadArgs a{inv.str("audioPath"), inv.str("bearerToken"), inv.str("payloadJson"), inv.str("baseUrl")};
    // The pool job holds this bare pointer, so the event bus must outlive the job.
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(inv, [a, events, config]() -> Json {
      // config() is called inside the job, so the configuration is obtained anew for each upload.
      CreateResult r = upload_audio_for_transcription(a, *events, config());
      // The result holds either an error or a response; throwing the error's JSON keeps its kind
      // and fields for the caller.
      if (auto* error = std::get_if<UploadError>(&r)) throw host::CommandError(to_json(*error));
      return to_json(std::get<UploadResponse>(r));
    });
  });

  table.add_async("delete_temp_audio", [](host::Invocation& inv) -> Json {
    delete_temp_audio(inv.str("path"));
    return nullptr;
  });

  table.add_async("cleanup_transcription_cache_orphans", [](host::Invocation&) -> Json {
    return cleanup_transcription_cache_orphans(std::chrono::system_clock::now());
  });
}

void start_transcription_cache_cleanup(host::AppContext& app) {
  app.runtime().spawn_blocking([] {
    // Nobody waits for this job's result, so its exceptions are caught and printed here.
    try {
      const uint32_t n = cleanup_transcription_cache_orphans(std::chrono::system_clock::now());
      if (n > 0) std::fprintf(stderr, "Cleaned %u orphan transcription audio files\n", n);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Transcription cache cleanup failed: %s\n", e.what());
    }
  });
}

}  // namespace vm::transcription
