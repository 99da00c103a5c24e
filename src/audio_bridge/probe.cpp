/*
 * Writes the player's log lines in French and decides which session events still need one. The
 * journal keeps a cursor over the session's rebuild count and two one-shot flags; all are atomic,
 * so an exchange picks a single writer when calls overlap. Both follow and refused end in stopped
 * once a stop or a failed session is involved, which is why the two routes share one stop line.
 */
#include "audio_bridge/probe.hpp"

#include <cstdio>
#include <string>

#include "velmaris/base/log.hpp"

namespace vm::native_audio_playback {

namespace {

void warn(const std::string& line) { log_warn(kLogTarget, line); }

std::string_view rebuild_reason(uint8_t reason) {
  switch (reason) {
    case 1: return "un changement de fréquence, de format ou de sortie par défaut du système";
    case 2: return "une erreur du pilote";
    case 3: return "la déconnexion de la sortie par défaut";
    default: return "une cause inconnue";
  }
}

// Whole seconds and the remainder are converted apart, then added: 12,340,000,000 ns gives 12 +
// 0.34, printed as 12.3.
std::string seconds_text(std::chrono::nanoseconds d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const double s = static_cast<double>(secs.count()) + static_cast<double>((d - secs).count()) / 1e9;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

}  // namespace

std::string_view code(const audio::AudioError& error) { return audio::code_text(error.code); }

std::string gap(std::chrono::nanoseconds monotonic, std::chrono::nanoseconds wall) {
  return seconds_text(monotonic) + " s (horloge système : " + seconds_text(wall) + " s)";
}

void not_opened(const audio::AudioError& error) {
  warn("[native-audio] ouverture du lecteur refusée (" + std::string(code(error)) + ") : " + error.message);
}

void Journal::follow(std::string_view id, const PlayerSession& session,
                     const std::optional<audio::AudioError>& stop) {
  const uint64_t c = cursor_.load();
  auto [total, entries] = session.rebuilds(c);
  // Of two callers that loaded the same c, only the first exchange gets c back, so the second does
  // not write the same rebuilds again.
  if (total > c && cursor_.exchange(total) == c) {
    // Rebuilds that the total counts but the session no longer details: with a cursor of 2, a
    // total of 10 and 5 entries, 3 are reported as a number only.
    const uint64_t skipped = total - c - entries.size();
    if (skipped != 0)
      warn("[native-audio] lecteur " + std::string(id) + " : " + std::to_string(skipped) +
           " reconstruction(s) du flux audio non détaillée(s)");
    for (const audio::Rebuild& r : entries)
      warn("[native-audio] lecteur " + std::string(id) + " : flux audio reconstruit après " +
           std::string(rebuild_reason(r.reason)) + ", " + std::to_string(r.old_rate) + " Hz → " +
           std::to_string(r.new_rate) + " Hz");
  }
  if (stop) stopped(id, *stop);
}

void Journal::refused(std::string_view id, const PlayerSession& session, std::string_view request,
                      const audio::AudioError& error) {
  // On a failed session the refusal turns into the stop line, and the refusal flag stays unused.
  if (session.failed()) {
    stopped(id, error);
    return;
  }
  // Stale requests leave before the flag is set, so they do not use up the one refusal line.
  if (error.code == audio::AudioErrorCode::StaleGeneration) return;
  if (refusal_logged_.exchange(true)) return;
  warn("[native-audio] lecteur " + std::string(id) + " : requête " + std::string(request) + " refusée (" +
       std::string(code(error)) + ") : " + error.message);
}

void Journal::stopped(std::string_view id, const audio::AudioError& error) {
  if (stop_logged_.exchange(true)) return;
  warn("[native-audio] lecteur " + std::string(id) + " arrêté sur une erreur (" + std::string(code(error)) +
       ") : " + error.message);
}

}  // namespace vm::native_audio_playback
