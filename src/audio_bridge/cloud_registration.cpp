/*
 * Turns the cloud playlist files of an open project into prepared media addressed by key.
 * register_cloud finds the project in the player slot, opens or reuses its relay lease, registers
 * each new file with the relay, probes it and stores the result in the project under a fresh key.
 * The slot is locked only for the first part; the project is then locked on its own and stays
 * locked through the probes. The command gathers its inputs first and leaves this work to the
 * blocking pool.
 */
#include "audio_bridge/cloud_registration.hpp"

#include <algorithm>

#include "audio_bridge/blocking.hpp"
#include "audio_bridge/command_support.hpp"
#include "audio_bridge/media_probe.hpp"
#include "audio_bridge/project_commands.hpp"
#include "audio_bridge/relay_auth.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "media/media_server/server.hpp"
#include "velmaris/base/uuid.hpp"
#include "velmaris/host/arg_fields.hpp"

namespace vm::native_audio_playback {

namespace {

// The shortest name that passes is output_emb_.m3u8, at 16 characters.
bool cloud_file_name(const std::string& f) {
  return f.size() >= 11 && (f.starts_with("output_emb_") || f.starts_with("output_stem_")) && f.ends_with(".m3u8");
}


}  // namespace

audio::Result<Json> register_cloud(native_audio::PlayerSlot& slot, native_audio_relay::MediaRelay& relay,
                                   uint16_t port, const CloudProbe& probe, const std::string& id,
                                   const std::string& bundle, const std::vector<std::string>& files) {
  // One bad name refuses the whole request before a lock is taken. An empty list passes this test
  // and, if nothing later fails, answers an empty object.
  if (files.size() > kMaxCloudFiles || !std::all_of(files.begin(), files.end(), cloud_file_name))
    return decode_failed(kInvalidCloudFiles);

  // Filled under the slot lock and used after its release, so that the probes do not hold the
  // player slot.
  SharedProject project;
  native_audio_relay::SharedLease lease;
  {
    auto held = try_lock(slot);
    if (!held) return decode_failed(native_audio::kPlayerUnavailable);
    std::optional<Probe>& current = **held;
    if (!holds(current, id)) return decode_failed(kProjectClosed);
    if (!current->project) return decode_failed(kNotAProject);
    project = *current->project;
    std::string project_id;
    {
      auto locked = try_lock(*project);
      if (!locked) return decode_failed(kProjectUnavailable);
      project_id = (*locked)->id;
    }
    // The open project is tied to the first bundle for which a lease was opened: the same bundle
    // reuses that lease, another is refused.
    if (current->relay) {
      if (current->relay->first != bundle) return decode_failed(kBundleChanged);
      lease = current->relay->second;
    } else {
      // A relay fault or revocation stops the player with its error.
      std::weak_ptr<PlayerSession> session = current->playback;
      // The callback holds the session weakly, so it does not keep a closed player alive and does
      // nothing once the session is gone.
      auto opened = relay.open(project_id, bundle, [session](audio::AudioError e) {
        if (auto s = session.lock()) s->abort(std::move(e));
      });
      if (!opened) return std::move(opened).error();
      lease = *opened;
      current->relay.emplace(bundle, lease);
    }
  }

  auto locked = try_lock(*project);
  if (!locked) return decode_failed(kProjectUnavailable);
  Project& p = **locked;
  Json answer = Json::object();
  std::vector<std::pair<std::string, audio::RelayInput>> pending;
  for (const std::string& file : files) {
    if (auto refused = lease->check()) return *refused;
    // A file registered by an earlier call keeps its key and is not probed again.
    if (auto known = p.cloud_keys.find(file); known != p.cloud_keys.end()) {
      answer[file] = known->second;
      continue;
    }
    // A name repeated in the request is probed once: a, a, b leaves two pending entries, and the
    // answer has one key per name.
    if (std::any_of(pending.begin(), pending.end(), [&](const auto& e) { return e.first == file; })) continue;
    auto input = lease->register_resource(p.id, file, port);
    if (!input) return std::move(input).error();
    pending.emplace_back(file, std::move(*input));
  }

  auto results = audio::media::parallel(pending, 6, [&probe](const std::pair<std::string, audio::RelayInput>& e) {
    return probe(audio::MediaInput::relay(e.second));
  });
  if (auto refused = lease->check()) return *refused;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (!results[i]) {
      // A relay fault is answered in place of the probe error it may have caused. Files earlier in
      // the list are already stored by now: if the third of three fails, a retry finds the first
      // two in cloud_keys.
      if (auto fault = lease->fault()) return *fault;
      return std::move(results[i]).error();
    }
    const std::string key = uuid_v7();
    p.prepared[key] = PreparedMedium{audio::MediaInput::relay(pending[i].second), results[i]->start, results[i]->rates,
                                     results[i]->formats};
    p.cloud_keys[pending[i].first] = key;
    answer[pending[i].first] = key;
  }
  if (auto refused = lease->check()) return *refused;
  return answer;
}

void register_cloud_commands(host::CommandTable& table) {
  table.add_async("audio_project_register_cloud", [](host::Invocation& inv) -> Json {
    auto state = inv.state<native_audio::NativeAudioState>("state");
    auto relay = inv.state<native_audio::MediaRelay>("relay");
    auto server = inv.state<media_server::MediaServer>("mediaServer");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    const std::string id = inv.str("id");
    const std::string bundle = inv.str("bundle");
    std::vector<std::string> files = inv.read("files", host::read_string_list);
    running_state(inv);
    const std::string ffprobe = tool_path([&] { return ffmpeg_state->ffprobe_path(); });
    auto slot = state->player_slot;
    const uint16_t port = server->port;
    // The body captures its own copies because the command returns without waiting for it.
    return native_audio::blocking(inv, [slot, relay, port, ffprobe, id, bundle, files = std::move(files)]() {
      return register_cloud(*slot, *relay, port,
                            [ffprobe](const audio::MediaInput& input) { return probe_cloud(ffprobe, input); }, id,
                            bundle, files);
    });
  });
}

}  // namespace vm::native_audio_playback
