#include "cloud/share_upload/commands.hpp"

#include "engines/ffmpeg/setup.hpp"
#include "velmaris/host/blocking_answer.hpp"

namespace vm::share_upload {

void register_share_upload_commands(host::CommandTable& table, ConfigSource config) {
  // The probe and the transfers wait on FFprobe and the network: the blocking pool runs them.
  table.add_async("upload_share_video", [config](host::Invocation& inv) -> Json {
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    ShareVideoArgs a{inv.str("shareId"),  inv.str("videoPath"),   inv.opt_str("posterPath"),
                     inv.opt_str("title"), inv.str("bearerToken"), inv.str("baseUrl")};
    return host::answer_from_blocking_pool(inv, [a, ffmpeg, config]() -> Json {
      std::optional<std::string> ffprobe;
      try {
        ffprobe = ffmpeg->ffprobe_path();
      } catch (const std::exception&) {
        // no FFprobe yet: the video goes without its facts
      }
      if (auto error = upload_share_video(a, ffprobe, config())) throw host::CommandError(*error);
      return nullptr;
    });
  });
}

}  // namespace vm::share_upload
