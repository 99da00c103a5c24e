/*
 * Opens, drives, polls and closes the one player held in the shared slot. Opening empties the
 * slot, probes the file, marks playback active, starts a session and only then stores it under a
 * new id, which the answer returns. Commands and snapshots must give that id and are refused once
 * another player has taken its place; closing with an outdated id succeeds without effect, and
 * release goes by the owning window instead. The bodies run through blocking and take the slot's
 * lock first.
 */
#include "audio_bridge/player_commands.hpp"

#include "audio_bridge/blocking.hpp"
#include "audio_bridge/state.hpp"
#include "audio_bridge/command_support.hpp"
#include "audio_bridge/media_probe.hpp"
#include "audio_bridge/slot.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/uuid.hpp"

#include <filesystem>
#include <system_error>

namespace vm::native_audio_playback {

namespace {

using audio::AudioError;
using audio::AudioErrorCode;
using native_audio::NativeAudioState;
using native_audio::PlayerSlot;

inline constexpr const char* kLocalFileMissing = "Fichier local introuvable.";

// Gathered in the handler before the job is queued, so open_player needs neither the invocation
// nor the managed state.
struct OpenArgs {
  audio::AudioEngine engine;
  std::string owner, ffmpeg, ffprobe, path;
  audio::OutputSelection selection;
  std::function<audio::SessionDriver()> driver;
};

// The lock is held from here to the end, FFprobe run included, so other commands on the slot wait
// until the open has succeeded or failed.
audio::Result<Json> open_player(PlayerSlot& slot, const OpenArgs& a) {
  auto held = try_lock(slot);
  if (!held) return decode_failed(native_audio::kPlayerUnavailable);
  std::optional<Probe>& current = **held;
  // Comes before the path is checked: if the new file then proves missing or unreadable, nothing
  // below puts the previous player back.
  if (auto v = vacate(current); !v) return std::move(v).error();

  namespace fs = std::filesystem;
  const fs::path given(a.path);
  std::error_code ec;
  // Relative paths are refused, so the result does not depend on the working directory. With `ec`
  // passed, a failed lookup gives false instead of throwing, so folders, missing files and failed
  // lookups share one message.
  if (!given.is_absolute() || !fs::is_regular_file(given, ec)) return decode_failed(kLocalFileMissing);
  // Links are resolved once, and the probe, the session and the answer all use the resulting path.
  const fs::path canonical = fs::canonical(given, ec);
  if (ec) return decode_failed(os_error_text(ec.value()));

  auto probed = media(canonical, a.ffprobe);
  if (!probed) return std::move(probed).error();
  // Set only after the probe, so the failures above have nothing to undo. From here on, the
  // callback given to the session is what clears it.
  if (auto active = a.engine.set_playback_active(true); !active) return std::move(active).error();

  // The callback takes its own copy of the engine, because the session can outlive `a`.
  audio::AudioEngine engine = a.engine;
  auto started = audio::LocalPlayback::start_with(
      a.selection, std::move(*probed), a.ffmpeg, audio::SessionTiming{0.3, 0.003, 0.005},
      [engine] { (void)engine.set_playback_active(false); }, a.driver());
  if (!started) {
    // Must come before the error is moved out by the return.
    not_opened(started.error());
    return std::move(started).error();
  }
  auto session = std::make_shared<EngineSession>(std::move(*started));
  Opened opened{uuid_v7(), lossy_utf8(canonical.string()), session->snapshot()};
  // The slot is filled last, so a failed open cannot leave a half-made player behind.
  current.emplace(Probe{opened.id, a.owner, session});
  return to_json(opened);
}

}  // namespace

void register_player_commands(host::CommandTable& table) {
  table.add_async("audio_playback_open", [](host::Invocation& inv) -> Json {
    std::string path = inv.str("path");
    audio::OutputSelection selection = inv.read("selection", audio::read_output_selection);
    auto state = inv.state<NativeAudioState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    auto engine = state->engine();
    if (!engine) throw host::CommandError(audio::to_json(engine.error()));
    OpenArgs args{*engine, inv.window(), {}, {}, std::move(path), std::move(selection), state->session_driver};
    // The tool paths are resolved before queueing: if FFmpeg is not known yet, the command fails
    // here and the current player stays untouched.
    args.ffmpeg = tool_path([&] { return ffmpeg_state->ffmpeg_path(); });
    args.ffprobe = tool_path([&] { return ffmpeg_state->ffprobe_path(); });
    auto slot = state->player_slot;
    return native_audio::blocking(inv, [slot, args = std::move(args)]() { return open_player(*slot, args); });
  });

  table.add_async("audio_playback_command", [](host::Invocation& inv) -> Json {
    const std::string id = inv.str("id");
    const audio::SessionCommand command = inv.read("command", audio::SessionCommand::read);
    auto slot = running_state(inv)->player_slot;
    return native_audio::blocking(inv, [slot, id, command]() -> audio::Result<Json> {
      std::shared_ptr<PlayerSession> session;
      std::shared_ptr<Journal> journal;
      {
        // The lock covers only the lookup. The copied pointers keep the session and journal alive
        // if a close arrives meanwhile, and a slow command does not hold up the slot.
        auto held = try_lock(*slot);
        if (!held) return decode_failed(native_audio::kPlayerUnavailable);
        if (!holds(**held, id)) return decode_failed(kPlayerClosed);
        session = (**held)->playback;
        journal = (**held)->journal;
      }
      auto accepted = session->command(command);
      if (!accepted) {
        journal->refused(id, *session, command.text(), accepted.error());
        return std::move(accepted).error();
      }
      return Json(*accepted);
    });
  });

  table.add_async("audio_playback_snapshot", [](host::Invocation& inv) -> Json {
    const std::string id = inv.str("id");
    auto slot = running_state(inv)->player_slot;
    return native_audio::blocking(inv, [slot, id]() -> audio::Result<Json> {
      auto held = try_lock(*slot);
      if (!held) return decode_failed(native_audio::kPlayerUnavailable);
      if (!holds(**held, id)) return decode_failed(kPlayerClosed);
      // Unlike the command above, this keeps the lock throughout, because it works on the Probe
      // inside the slot by reference.
      Probe& probe = ***held;
      watch_poll(probe);
      audio::SessionSnapshot snapshot = probe.playback->snapshot();
      // The journal gets the error from the same snapshot that is returned, so both tell the same
      // story.
      probe.journal->follow(probe.id, *probe.playback, snapshot.error);
      return audio::to_json(snapshot);
    });
  });

  table.add_async("audio_playback_close", [](host::Invocation& inv) -> Json {
    const std::string id = inv.str("id");
    auto slot = running_state(inv)->player_slot;
    return native_audio::blocking(inv, [slot, id]() -> audio::Result<Json> {
      auto held = try_lock(*slot);
      if (!held) return decode_failed(native_audio::kPlayerUnavailable);
      if (holds(**held, id)) {
        // Moving the Probe out leaves the optional engaged, so it is reset as well. The lock is
        // still held while the player closes, so a following open waits for the end of it.
        Probe taken = std::move(***held);
        (*held)->reset();
        close(std::move(taken));
      }
      return Json(nullptr);
    });
  });

  table.add_async("audio_playback_release", [](host::Invocation& inv) -> Json {
    const std::string owner = inv.window();
    // Reads the state without asking for a running engine, so a window can let go of its player
    // even when the engine reports a start error.
    auto slot = inv.state<NativeAudioState>("state")->player_slot;
    return native_audio::blocking(inv, [slot, owner]() -> audio::Result<Json> {
      auto held = try_lock(*slot);
      if (!held) return decode_failed(native_audio::kPlayerUnavailable);
      release(**held, owner);
      return Json(nullptr);
    });
  });
}

}  // namespace vm::native_audio_playback
