/*
 * Empties the player slot, before a new open or when a page starts over, and logs gaps in polling.
 * Both ways out move the probe from the slot, reset it, then hand the probe to close, which stops
 * the relay lease, then the playback, then lets the journal report.
 */
#include "audio_bridge/slot.hpp"

#include <algorithm>

#include "velmaris/base/log.hpp"

namespace vm::native_audio_playback {

namespace {
void warn(const std::string& line) { log_warn(kLogTarget, line); }
}  // namespace

audio::Status vacate(std::optional<Probe>& slot) {
  if (!slot) return {};
  // A failed player is replaced at once, whatever its poll gap. A working one gives way only past
  // 10 s on the monotonic clock: a gap of exactly 10 s still answers DeviceBusy.
  if (!slot->playback->failed()) {
    const auto [monotonic, wall] = slot->playback->poll_gap();
    if (monotonic <= kAbandonedAfter)
      return audio::AudioError{audio::AudioErrorCode::DeviceBusy, kPlayerAlreadyOpen};
    warn("[native-audio] lecteur " + slot->id + " sans poll depuis " + gap(monotonic, wall) +
         ", remplacé par une nouvelle ouverture");
  }
  Probe taken = std::move(*slot);
  // Moving from an optional leaves it engaged, so the reset is what empties the slot.
  slot.reset();
  close(std::move(taken));
  return {};
}

bool release(std::optional<Probe>& slot, std::string_view owner) {
  if (!slot || slot->owner != owner) return false;
  Probe taken = std::move(*slot);
  slot.reset();
  const auto [monotonic, wall] = taken.playback->poll_gap();
  warn("[native-audio] lecteur " + taken.id + " laissé par la page précédente, sans poll depuis " +
       gap(monotonic, wall) + ", fermé");
  close(std::move(taken));
  return true;
}

void close(Probe probe) {
  // Its relayed reads end at their next check; no reason, no callback.
  if (probe.relay) probe.relay->second->deactivate();
  probe.playback->shutdown();
  // Read after shutdown, so that a failure arising while stopping is reported as well.
  std::optional<audio::AudioError> stop;
  if (probe.playback->failed()) stop = probe.playback->snapshot().error;
  probe.journal->follow(probe.id, *probe.playback, stop);
}

void watch_poll(const Probe& probe) {
  const auto [monotonic, wall] = probe.playback->poll_gap();
  // Either clock can trigger the line: 2 s monotonic with 60 s of wall time is logged, but without
  // the mention of a pause, which needs more than 10 s monotonic.
  if (std::max(monotonic, wall) <= kPollWarnAfter) return;
  warn("[native-audio] lecteur " + probe.id + " : aucun poll pendant " + gap(monotonic, wall) +
       (monotonic > kAbandonedAfter ? ", lecture mise en pause" : ""));
}

Json to_json(const Opened& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["path"] = o.path;
  j["snapshot"] = audio::to_json(o.snapshot);
  return j;
}

}  // namespace vm::native_audio_playback
