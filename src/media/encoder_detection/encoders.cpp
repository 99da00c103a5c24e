/*
 * Finds out which video encoders work by running one short FFmpeg encode after another, and keeps
 * the answers per executable path. The command first waits for the FFmpeg path, then hands the
 * detection to a blocking task and turns its result into JSON. The process-wide cache is the
 * shared state: its lock is held for the lookup and for the store, but not while FFmpeg runs.
 */
#include "media/encoder_detection/encoders.hpp"

#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/guarded.hpp"

namespace vm::encoder_detection {

namespace {

// Built on first use, which the language makes thread-safe for a local static. Locking can throw
// PoisonedError; the caller treats that as a cache miss on lookup and skips the store.
Guarded<std::map<std::filesystem::path, DetectedEncoders>>& encoder_caps_cache() {
  static Guarded<std::map<std::filesystem::path, DetectedEncoders>> cache;
  return cache;
}

}  // namespace

Json to_json(const DetectedEncoders& e) {
  Json j = Json::object();
  j["videotoolbox"] = e.videotoolbox;
  j["videotoolboxHevc"] = e.videotoolbox_hevc;
  j["nvenc"] = e.nvenc;
  j["nvencHevc"] = e.nvenc_hevc;
  j["amf"] = e.amf;
  j["amfHevc"] = e.amf_hevc;
  j["qsv"] = e.qsv;
  j["qsvHevc"] = e.qsv_hevc;
  j["software"] = e.software;
  j["softwareHevc"] = e.software_hevc;
  return j;
}

bool probe_ffmpeg_encoder(const std::string& ffmpeg, const std::string& encoder, std::chrono::milliseconds timeout) {
  FfmpegSpawnOptions options;
  // With neither stream captured, the polling loop below has no output to drain while it waits for
  // the exit.
  options.capture_stdout = false;
  options.capture_stderr = false;
  ChildProcess child;
  try {
    child = spawn_ffmpeg(ffmpeg,
                         {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=black:s=256x256:r=1", "-t",
                          "0.1", "-c:v", encoder, "-f", "null", "-"},
                         options);
  } catch (const std::exception&) {
    // An FFmpeg that cannot be started gives the same answer as an encoder that does not work.
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The exit is tested before the deadline, so a child that finished during the last sleep still
    // counts.
    if (auto status = child.try_wait()) return status->success();
    if (std::chrono::steady_clock::now() >= deadline) {
      child.kill_and_reap();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

DetectedEncoders detect_video_encoders_cached(const std::string& ffmpeg) {
  const std::filesystem::path key(ffmpeg);
  try {
    auto cache = encoder_caps_cache().lock();
    auto it = cache->find(key);
    if (it != cache->end()) return it->second;
  } catch (const PoisonedError&) {
  }
  // Not locked while probing: two first requests may both probe; the later store wins.
  DetectedEncoders e;
  // The probes run in turn, each with its own 20 s bound, so ten hung encoders could hold this
  // call for about 200 s.
  e.videotoolbox = probe_ffmpeg_encoder(ffmpeg, "h264_videotoolbox");
  e.videotoolbox_hevc = probe_ffmpeg_encoder(ffmpeg, "hevc_videotoolbox");
  e.nvenc = probe_ffmpeg_encoder(ffmpeg, "h264_nvenc");
  e.nvenc_hevc = probe_ffmpeg_encoder(ffmpeg, "hevc_nvenc");
  e.amf = probe_ffmpeg_encoder(ffmpeg, "h264_amf");
  e.amf_hevc = probe_ffmpeg_encoder(ffmpeg, "hevc_amf");
  e.qsv = probe_ffmpeg_encoder(ffmpeg, "h264_qsv");
  e.qsv_hevc = probe_ffmpeg_encoder(ffmpeg, "hevc_qsv");
  e.software = probe_ffmpeg_encoder(ffmpeg, "libx264");
  e.software_hevc = probe_ffmpeg_encoder(ffmpeg, "libx265");
  try {
    (*encoder_caps_cache().lock())[key] = e;
  } catch (const PoisonedError&) {
  }
  return e;
}

}  // namespace vm::encoder_detection

namespace vm {

void register_encoder_commands(host::CommandTable& table) {
  table.add_async("detect_video_encoders", [](host::Invocation& inv) -> Json {
    auto state = inv.state<FfmpegState>("ffmpegState");
    // FFmpeg may still be located or installed by the splash: ask again every 500 ms, 601 times.
    std::string ffmpeg;
    // Attempts 0 to 599 sleep after a failure and attempt 600 throws, so the wait gives up after
    // about 300 s. Only FfmpegError is retried; other exceptions leave at once.
    for (int attempt = 0;; ++attempt) {
      try {
        ffmpeg = state->ffmpeg_path();
        break;
      } catch (const FfmpegError&) {
        if (attempt >= 600) throw host::CommandError("FFmpeg setup did not complete in time");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    auto future = inv.app().runtime().run_blocking([ffmpeg] { return encoder_detection::detect_video_encoders_cached(ffmpeg); });
    try {
      return encoder_detection::to_json(future.get());
    } catch (const std::exception& e) {
      throw host::CommandError(e.what());
    }
  });
}

}  // namespace vm
