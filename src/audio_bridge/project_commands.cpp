/*
 * Opens a project player and then changes its media, mix and envelope on request. Each handler
 * reads its arguments from the invocation, then hands a closure owning copies of them to blocking,
 * which yields the answer. Opening comes first, since the other commands must present the id it
 * returns, and registration comes before a mix that uses the media. Two locks are involved: the
 * slot's, held briefly except while opening, and the project's own, taken only after the slot's
 * has been released.
 */
#include "audio_bridge/project_commands.hpp"

#include <cmath>

#include "engines/ffmpeg/setup.hpp"
#include "audio_bridge/blocking.hpp"
#include "audio_bridge/command_support.hpp"
#include "audio_bridge/media_probe.hpp"
#include "audio_bridge/player_commands.hpp"
#include "audio_bridge/slot.hpp"
#include "velmaris/base/uuid.hpp"
#include "velmaris/host/arg_fields.hpp"

namespace vm::native_audio_playback {

namespace {

using native_audio::PlayerSlot;

// What open_project needs, gathered up front so that the blocking closure does not touch the
// invocation. The driver is a factory, called only when the session starts.
struct OpenArgs {
  audio::AudioEngine engine;
  std::string owner, ffmpeg, project_id;
  double duration = 0, fps = 0;
  audio::OutputSelection selection;
  std::function<audio::SessionDriver()> driver;
};

// The finite test turns away infinity and NaN as well as zero and negative values, so a project
// cannot open with an unusable duration or frame rate.
bool positive(double v) { return std::isfinite(v) && v > 0; }

audio::Result<Json> open_project(PlayerSlot& slot, const OpenArgs& a) {
  if (a.project_id.empty() || !positive(a.duration) || !positive(a.fps)) return decode_failed(kInvalidProject);
  // The slot stays locked from here to the end, so vacating the old player and storing the new one
  // form a single step for other commands that take this lock.
  auto held = try_lock(slot);
  if (!held) return decode_failed(native_audio::kPlayerUnavailable);
  std::optional<Probe>& current = **held;
  if (auto v = vacate(current); !v) return std::move(v).error();
  // The engine's project flag is raised before the session starts; the callback given to
  // start_with lowers it again.
  if (auto active = a.engine.set_project_playback_active(true); !active) return std::move(active).error();

  audio::LocalMedia media;
  // Present but empty: the session starts with no placements, and the mix command supplies the
  // sources later.
  media.placements.emplace();
  media.duration = a.duration;
  media.fps = a.fps;
  audio::AudioEngine engine = a.engine;
  // The callback captures its own copy of the engine, because it can outlive this function and its
  // arguments.
  auto started = audio::LocalPlayback::start_with(
      a.selection, std::move(media), a.ffmpeg, audio::SessionTiming{0.3, 0.003, 0.005},
      [engine] { (void)engine.set_project_playback_active(false); }, a.driver());
  if (!started) {
    not_opened(started.error());
    return std::move(started).error();
  }
  auto session = std::make_shared<EngineSession>(std::move(*started));
  // The same id goes into the answer and into the stored probe; later commands are matched against
  // it.
  Opened opened{uuid_v7(), "", session->snapshot()};
  Probe probe{opened.id, a.owner, session};
  probe.project = std::make_shared<Guarded<Project>>(Project(a.project_id, a.duration, a.fps));
  current.emplace(std::move(probe));
  return to_json(opened);
}

// The player's shares a mix or an envelope change needs, taken under the slot lock.
struct Shares {
  // Shared ownership keeps the session, journal and project alive once the slot is unlocked, even
  // if the player is closed while a request is still working with them.
  std::shared_ptr<PlayerSession> session;
  std::shared_ptr<Journal> journal;
  SharedProject project;
  // Null when the player has made no cloud registration; lookup then refuses relayed media but
  // still binds local ones.
  native_audio_relay::SharedLease lease;
};

audio::Result<Shares> project_player(PlayerSlot& slot, const std::string& id) {
  auto held = try_lock(slot);
  if (!held) return decode_failed(native_audio::kPlayerUnavailable);
  const std::optional<Probe>& current = **held;
  // The id is tested before the project, so a stale id is answered as a closed player, and only a
  // matching single-file player is told that it is not a project.
  if (!holds(current, id)) return decode_failed(kPlayerClosed);
  if (!current->project) return decode_failed(kNotAProject);
  return Shares{current->playback, current->journal, *current->project,
                current->relay ? current->relay->second : nullptr};
}

// Common ending of the mix and envelope commands: an accepted change answers with its generation
// number, while a refusal goes through the journal first and is then returned unchanged.
audio::Result<Json> answer_generation(const Shares& s, const std::string& id, const char* request,
                                      audio::Result<uint64_t> accepted) {
  if (!accepted) {
    s.journal->refused(id, *s.session, request, accepted.error());
    return std::move(accepted).error();
  }
  return Json(*accepted);
}


}  // namespace

void register_project_commands(host::CommandTable& table) {
  table.add_async("audio_project_open", [](host::Invocation& inv) -> Json {
    const std::string owner = inv.window();
    auto state = inv.state<native_audio::NativeAudioState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    std::string project_id = inv.str("projectId");
    const double duration = inv.number("duration");
    const double fps = inv.number("fps");
    audio::OutputSelection selection = inv.read("selection", audio::read_output_selection);
    OpenArgs args{*running_state(inv)->engine(), owner, {}, std::move(project_id), duration, fps,
                  std::move(selection), state->session_driver};
    // Finding the tool can throw. The exception is turned into a command error carrying the same
    // JSON form as an audio error, so the caller has one shape to read.
    try {
      args.ffmpeg = ffmpeg_state->ffmpeg_path();
    } catch (const std::exception& e) {
      throw host::CommandError(audio::to_json(decode_failed(e.what())));
    }
    auto slot = state->player_slot;
    return native_audio::blocking(inv, [slot, args = std::move(args)]() { return open_project(*slot, args); });
  });

  table.add_async("audio_project_register", [](host::Invocation& inv) -> Json {
    auto state = inv.state<native_audio::NativeAudioState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    const std::string id = inv.str("id");
    std::vector<std::string> paths = inv.read("paths", host::read_string_list);
    running_state(inv);
    const std::string ffprobe = tool_path([&] { return ffmpeg_state->ffprobe_path(); });
    auto slot = state->player_slot;
    auto cache = state->media_cache;
    return native_audio::blocking(inv, [slot, cache, id, paths = std::move(paths), ffprobe]() -> audio::Result<Json> {
      // Counts the paths as given, duplicates included: 256 pass and 257 are refused before any
      // lock is taken or file probed.
      if (paths.size() > kMaxRegistrationEntries) return decode_failed(kTooManyMedia);
      // The slot is locked only long enough to copy this pointer. Probing files under the slot
      // lock would hold up the other player commands for as long as the probes run.
      SharedProject project;
      {
        auto held = try_lock(*slot);
        if (!held) return decode_failed(native_audio::kPlayerUnavailable);
        const std::optional<Probe>& current = **held;
        if (!holds(current, id) || !current->project) return decode_failed(kProjectClosed);
        project = *current->project;
      }
      // Held until the answer is built, because register_local changes the prepared map that a mix
      // reads under this same lock.
      auto locked = try_lock(*project);
      if (!locked) return decode_failed(kProjectUnavailable);
      auto keys = register_local(**locked, *cache, paths,
                                 [ffprobe](const std::filesystem::path& p) { return probe_local(ffprobe, p); });
      if (!keys) return std::move(keys).error();
      Json answer = Json::object();
      for (const auto& [path, key] : *keys) answer[path] = key;
      return answer;
    });
  });

  table.add_async("audio_project_mix", [](host::Invocation& inv) -> Json {
    auto state = inv.state<native_audio::NativeAudioState>("state");
    const std::string id = inv.str("id");
    audio::ProjectPlan plan = inv.read("plan", audio::ProjectPlan::read);
    running_state(inv);
    auto slot = state->player_slot;
    return native_audio::blocking(inv, [slot, id, plan = std::move(plan)]() -> audio::Result<Json> {
      auto shares = project_player(*slot, id);
      if (!shares) return std::move(shares).error();
      // Declared outside the block so that the result outlives the project lock. The optional is
      // needed because the result only exists once resolve has run; hence the double dereference
      // below, first the optional and then the result.
      std::optional<audio::Result<audio::LocalMedia>> resolved;
      {
        auto locked = try_lock(*shares->project);
        if (!locked) return decode_failed(kProjectUnavailable);
        const Project& p = **locked;
        // A plain pointer is enough here: shares owns the lease until the closure returns.
        const native_audio_relay::RelayLease* lease = shares->lease.get();
        resolved.emplace(plan.resolve(p.id, p.duration, p.fps, [&p, lease](const std::string& key, uint32_t index) {
          return lookup(p, key, index, lease);
        }));
      }
      if (!*resolved) return std::move(*resolved).error();
      // Runs with both locks released, so the session does not take in the new mix while the
      // project is held.
      return answer_generation(*shares, id, "mix", shares->session->set_mix(std::move(**resolved)));
    });
  });

  table.add_async("audio_project_envelope", [](host::Invocation& inv) -> Json {
    auto state = inv.state<native_audio::NativeAudioState>("state");
    const std::string id = inv.str("id");
    audio::ProjectEnvelope update = inv.read("update", audio::ProjectEnvelope::read);
    running_state(inv);
    auto slot = state->player_slot;
    return native_audio::blocking(inv, [slot, id, update = std::move(update)]() -> audio::Result<Json> {
      auto shares = project_player(*slot, id);
      if (!shares) return std::move(shares).error();
      // An envelope needs no media lookup, only the project id to resolve against. Copying it lets
      // the lock go before the update is resolved.
      std::string project_id;
      {
        auto locked = try_lock(*shares->project);
        if (!locked) return decode_failed(kProjectUnavailable);
        project_id = (*locked)->id;
      }
      auto checked = update.resolve(project_id);
      if (!checked) return std::move(checked).error();
      return answer_generation(*shares, id, "enveloppe",
                               shares->session->set_envelope(std::move(checked->first), std::move(checked->second)));
    });
  });
}

}  // namespace vm::native_audio_playback
