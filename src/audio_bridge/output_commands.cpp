/*
 * Exposes the audio output to the host as commands. Most follow one path: the handler reads the
 * arguments and fetches the engine, so a bad argument or an engine that did not start is answered
 * at once, and the engine call itself then runs through blocking. The completion sound and the
 * recording switch also lock the player slot, which the player commands share. Holding it lets
 * them choose between the open player and the bare engine without a player being opened or closed
 * meanwhile.
 */
#include "audio_bridge/output_commands.hpp"

#include <chrono>

#include "audio_bridge/blocking.hpp"

namespace vm::native_audio {

namespace {

using audio::AudioEngine;
using audio::AudioError;
using audio::AudioErrorCode;

AudioError slot_unavailable() { return AudioError{AudioErrorCode::BackendFailed, kPlayerUnavailable}; }

// The slot's lock, or nothing when an earlier holder failed inside it.
std::optional<PlayerSlot::Lock> lock_slot(PlayerSlot& slot) {
  try {
    return slot.lock();
  } catch (const PoisonedError&) {
    return std::nullopt;
  }
}

// Gives 0 when `to` is not later than `from`, so a request never has a negative age. Whole seconds
// and the rest are converted apart: 2.5 s becomes 2 + 500000000 / 1e9.
float seconds_since(audio::Instant from, audio::Instant to) {
  const auto age = to > from ? to - from : audio::Instant::duration::zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(age);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(age - secs);
  return static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

std::shared_ptr<NativeAudioState> state_of(host::Invocation& inv) { return inv.state<NativeAudioState>("state"); }

// The engine, or the command's error answer (nothing is queued then).
AudioEngine engine_or_throw(NativeAudioState& state) {
  auto engine = state.engine();
  if (!engine) throw host::CommandError(audio::to_json(engine.error()));
  return *engine;
}

// An asynchronous command whose body is `work(engine)`.
template <class Read, class Work>
void add_engine_command(host::CommandTable& table, const char* name, Read read, Work work) {
  // The job captures copies of the engine, the arguments and the work, so it refers to nothing in
  // the handler's frame.
  table.add_async(name, [read, work](host::Invocation& inv) -> Json {
    auto args = read(inv);
    auto state = state_of(inv);
    AudioEngine engine = engine_or_throw(*state);
    return blocking(inv, [engine, args, work]() { return as_json(work(engine, args)); });
  });
}

// Stands in for the arguments of commands that have none, so that they fit add_engine_command too.
struct None {};
None no_args(host::Invocation&) { return {}; }

}  // namespace

// Staying silent is a success, not an error: a running take or an overdue request returns an empty
// status. Only an unavailable slot or a failing engine call is reported.
audio::Status completion_sound_body(PlayerSlot& slot, const AudioEngine& engine,
                                    const audio::OutputSelection& selection, audio::Instant requested_at,
                                    const std::function<audio::Instant()>& now) {
  auto held = lock_slot(slot);
  if (!held) return slot_unavailable();
  auto state = engine.snapshot();
  if (!state) return std::move(state).error();
  if (state->recording) return {};
  // The clock is read after the waits for the slot and the snapshot, so both count towards the
  // age. A request exactly at the limit still plays.
  if (seconds_since(requested_at, now()) > audio::kCompletionMaxAgeSeconds) return {};
  // `selection` matters only when no player is open; otherwise the sound goes through the player's
  // own session.
  if (!(*held)->has_value()) return engine.completion_sound(selection, requested_at);
  (**held)->playback->completion_sound();
  return {};
}

audio::Status set_recording_body(PlayerSlot& slot, const AudioEngine& engine, bool active) {
  auto held = lock_slot(slot);
  if (!held) return slot_unavailable();
  // A bare pointer is enough because the held lock keeps the session in the slot until this method
  // returns.
  native_audio_playback::PlayerSession* player = (*held)->has_value() ? (**held)->playback.get() : nullptr;
  // Suppressed before the engine starts the take, so the player has no gap in which to sound into
  // the recording. If the engine accepts, the suppression stays; if it refuses, the line after the
  // call lifts it. With `active` false it is lifted whatever the engine answers.
  if (active && player) player->suppress_completion_for_recording(true);
  audio::Status result = engine.set_recording(active);
  // Ending a take always lifts the suppression; a refused start undoes it.
  if (!(active && result) && player) player->suppress_completion_for_recording(false);
  return result;
}

void register_output_commands(host::CommandTable& table) {
  // The only synchronous command here: the reservation is made in the handler itself, and success
  // answers null.
  table.add_sync("audio_reserve_output", [](host::Invocation& inv) -> Json {
    const uint64_t generation = inv.uinteger("generation");
    auto state = state_of(inv);
    auto reserved = engine_or_throw(*state).reserve(generation);
    if (!reserved) throw host::CommandError(audio::to_json(reserved.error()));
    return nullptr;
  });

  // add_engine_command carries a single argument value, so the two are bundled.
  struct Configure {
    audio::OutputSelection selection;
    uint64_t generation;
  };
  add_engine_command(
      table, "audio_configure_output",
      [](host::Invocation& inv) {
        return Configure{inv.read("selection", audio::read_output_selection), inv.uinteger("generation")};
      },
      [](const AudioEngine& e, const Configure& a) { return e.configure(a.selection, a.generation); });
  add_engine_command(
      table, "audio_close_probe", [](host::Invocation& inv) { return inv.uinteger("generation"); },
      [](const AudioEngine& e, uint64_t generation) { return e.close(generation); });
  add_engine_command(table, "audio_snapshot", no_args, [](const AudioEngine& e, None) { return e.snapshot(); });
  add_engine_command(
      table, "audio_list_outputs", [](host::Invocation& inv) { return inv.read("host", audio::read_audio_host); },
      [](const AudioEngine& e, audio::AudioHost host) { return e.enumerate(host); });
  add_engine_command(
      table, "audio_output_capabilities",
      [](host::Invocation& inv) { return inv.read("selection", audio::read_output_selection); },
      [](const AudioEngine& e, const audio::OutputSelection& s) { return e.capabilities(s); });
  add_engine_command(table, "audio_test_output", no_args, [](const AudioEngine& e, None) { return e.test_output(); });

  table.add_async("audio_completion_sound", [](host::Invocation& inv) -> Json {
    auto selection = inv.read("selection", audio::read_output_selection);
    auto state = state_of(inv);
    AudioEngine engine = engine_or_throw(*state);
    auto slot = state->player_slot;
    // Stamped before the job is queued, so time spent waiting for a worker also counts towards the
    // request's age.
    const audio::Instant requested_at = std::chrono::steady_clock::now();
    return blocking(inv, [engine, selection, slot, requested_at]() {
      return as_json(completion_sound_body(*slot, engine, selection, requested_at,
                                           [] { return std::chrono::steady_clock::now(); }));
    });
  });

  // The switch waits for the slot's lock, so a take requested while a file is being opened starts
  // only after that open has ended.
  table.add_async("audio_set_recording_active", [](host::Invocation& inv) -> Json {
    const bool active = inv.boolean("active");
    auto state = state_of(inv);
    AudioEngine engine = engine_or_throw(*state);
    auto slot = state->player_slot;
    return blocking(inv, [engine, slot, active]() { return as_json(set_recording_body(*slot, engine, active)); });
  });
}

}  // namespace vm::native_audio
