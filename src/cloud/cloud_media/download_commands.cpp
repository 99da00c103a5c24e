// The cloud media download commands: download_cloud_media, cancel_cloud_media_download and
// cleanup_cloud_media_download, and their shared cancel flag.
#include "cloud/cloud_media/download_commands.hpp"

#include "audio_bridge/relay.hpp"
#include "cloud/cloud_media/download.hpp"
#include "cloud/cloud_media/download_relay.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "media/media_server/server.hpp"
#include "storage/project/project_id.hpp"
#include "velmaris/host/blocking_answer.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/states.hpp"

namespace vm::cloud_media {

namespace {

// The file FFmpeg writes; removed unless it was published.
struct PartialFile {
  std::string path;
  bool published = false;
  ~PartialFile() {
    if (!published) remove_quietly(path);
  }
};

// Runs one download whose inputs were checked; the answer is the output path, or null when
// cancelled. Only a finished run through which the relay served everything replaces the
// output file.
Json download(host::EventBus& events, native_audio_relay::MediaRelay& relay, uint16_t port,
              const DownloadSources& sources, const CloudMediaDownloadArgs& args, const std::string& ffmpeg,
              const std::string& output, const std::atomic<bool>& cancel) {
  DownloadLease lease(relay, port, sources, args.bearer_token);
  PartialFile partial{partial_download_path(output)};
  const RunOutcome run = run_ffmpeg_cloud_download(events, ffmpeg, lease.inputs(), partial.path,
                                                   clamped_total(args.total_duration_sec), cancel);
  if (run.kind == RunOutcome::Kind::Cancelled || cancel.load()) return nullptr;
  if (auto revoked = lease.revocation()) throw DownloadError(*revoked);
  // FFmpeg's HLS reader skips a segment it could not fetch and still ends with status 0, so a
  // resource the relay gave up makes the run fail even then; the relay's reason closes the tail.
  const auto fault = lease.upstream_fault();
  if (run.kind == RunOutcome::Kind::Failed || fault) {
    std::string tail = run.tail;
    if (fault) tail += (tail.empty() ? "" : "\n") + *fault;
    throw DownloadError(ffmpeg_failure_text(tail));
  }
  publish_download(partial.path, output);
  partial.published = true;
  return output;
}

uint16_t media_server_port(host::AppContext& app) {
  auto server = app.states().try_get<media_server::MediaServer>();
  if (!server || server->port == 0) throw DownloadError(kRelayUnavailable);
  return server->port;
}

}  // namespace

}  // namespace vm::cloud_media

namespace vm {

using namespace vm::cloud_media;

void manage_cloud_download_state(host::StateRegistry& states) { states.manage(std::make_shared<CloudDownloadState>()); }

void register_cloud_download_commands(host::CommandTable& table) {
  table.add_async("download_cloud_media", [](host::Invocation& inv) -> Json {
    const CloudMediaDownloadArgs args = inv.read("args", read_cloud_media_download_args);
    auto state = inv.state<CloudDownloadState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    state->cancel->store(false);
    // Nothing is started for an address outside the cloud bundle's form.
    const DownloadSources sources = check_download_sources(args);
    const std::string ffmpeg = ffmpeg_state->ffmpeg_path();
    const std::string output = cloud_export_download_path(args.project_id);
    auto relay = inv.app().states().try_get<native_audio_relay::MediaRelay>();
    if (!relay) throw DownloadError(kRelayUnavailable);
    const uint16_t port = media_server_port(inv.app());
    auto cancel = state->cancel;
    host::EventBus* events = &inv.app().events();
    return host::answer_from_blocking_pool(inv, [=]() -> Json {
      return download(*events, *relay, port, sources, args, ffmpeg, output, *cancel);
    });
  });

  table.add_async("cancel_cloud_media_download", [](host::Invocation& inv) -> Json {
    inv.state<CloudDownloadState>("state")->cancel->store(true);
    return nullptr;
  });

  table.add_async("cleanup_cloud_media_download", [](host::Invocation& inv) -> Json {
    const std::string project_id = inv.str("projectId");
    // The file name keeps only some of the id's characters: an id the other commands refuse
    // could name another project's download.
    if (auto refused = storage::validate_project_id(project_id)) throw host::CommandError(*refused);
    try {
      remove_quietly(cloud_export_download_path(project_id));
    } catch (const std::exception&) {
    }
    return nullptr;
  });
}

}  // namespace vm
