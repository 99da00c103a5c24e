/*
 * Turns audio library errors into application errors, chooses a device format and limits how often
 * a failed output may be reopened. One table supplies the code, log sentence and user message for
 * an error kind. Errors from a running stream go into Telemetry as a failure kind or as a mere
 * flag or count. decide() judges such a failure kind together with the device selection and its
 * memory of recent attempts.
 */
#include "velmaris/audio/output.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include "velmaris/base/log.hpp"

namespace vm::audio {
namespace {

constexpr const char* kLogTarget = "velmaris::audio";

// Ties one error kind to its code and its two texts; the views point at string literals, so
// nothing is owned.
struct KindInfo {
  AudioErrorCode code;
  std::string_view sentence;  // English, for the log
  std::string_view message;   // French, for the user
};

// Indexed by the numeric value of LibraryErrorKind, so row order must follow the enumerators. The
// last row also serves values beyond the table.
constexpr std::array<KindInfo, 14> kKinds = {{
    {AudioErrorCode::DeviceBusy,
     "The requested device is temporarily busy. Another application or stream may be using it.",
     "L’appareil audio est occupé par une autre application. Réessayez dans un instant."},
    {AudioErrorCode::BackendFailed,
     "The audio route changed. The stream was automatically rerouted to a different device.",
     "Le trajet du son a changé : la sortie a été redirigée vers un autre appareil."},
    {AudioErrorCode::DeviceMissing,
     "The requested audio device is not available. It may have been disconnected.",
     "L’appareil audio demandé n’est pas disponible. Il a peut-être été déconnecté."},
    {AudioErrorCode::BackendFailed,
     "The requested audio host is not available. The subsystem or daemon may not be installed or running.",
     "Le système audio n’est pas disponible. Vérifiez qu’il est installé et en service."},
    {AudioErrorCode::UnsupportedConfig, "Invalid input or argument.", "Paramètre audio invalide."},
    {AudioErrorCode::BackendFailed, "Permission denied. Grant the required access and retry.",
     "Accès à l’appareil audio refusé. Accordez l’autorisation nécessaire puis réessayez."},
    {AudioErrorCode::BackendFailed,
     "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or "
     "glitches under load.",
     "La priorité temps réel a été refusée à la sortie audio : le son peut saccader sous forte charge."},
    {AudioErrorCode::BackendFailed, "An OS resource limit was reached. Freeing resources and retrying may succeed.",
     "Une limite de ressources du système est atteinte. Libérez des ressources puis réessayez."},
    {AudioErrorCode::BackendFailed, "The stream configuration is no longer valid and must be rebuilt.",
     "La configuration de la sortie audio n’est plus valable et doit être reconstruite."},
    {AudioErrorCode::UnsupportedConfig, "The requested stream configuration is not supported by the device.",
     "L’appareil ne prend pas en charge cette configuration de sortie."},
    {AudioErrorCode::BackendFailed, "The requested operation is not supported.",
     "Cette opération audio n’est pas prise en charge."},
    {AudioErrorCode::BackendFailed, "A buffer underrun or overrun occurred.",
     "Le tampon audio s’est vidé ou a débordé."},
    {AudioErrorCode::BackendFailed, "The audio backend returned an unclassified error.",
     "Le pilote audio a renvoyé une erreur inattendue."},
    {AudioErrorCode::BackendFailed, "An error occurred.", "Une erreur audio est survenue."},
}};

const KindInfo& info(LibraryErrorKind kind) {
  const auto i = static_cast<size_t>(kind);
  return kKinds[i < kKinds.size() ? i : kKinds.size() - 1];
}

}  // namespace

std::string_view library_kind_sentence(LibraryErrorKind kind) { return info(kind).sentence; }
std::string_view library_kind_message(LibraryErrorKind kind) { return info(kind).message; }

AudioError platform::failure(LibraryError error) {
  const KindInfo& k = info(error.kind);
  std::string line = "[native-audio] ";
  line += code_text(k.code);
  line += ": ";
  // The library's own text goes to the log when present, but the returned error carries only the
  // French message.
  line += error.text ? std::string_view(*error.text) : k.sentence;
  vm::log_warn(kLogTarget, line);
  return AudioError{k.code, std::string(k.message)};
}

void record_stream_error(Telemetry& telemetry, LibraryErrorKind kind) noexcept {
  switch (kind) {
    // Filed as a format change, which decide() does not reject by kind, unlike a driver error.
    case LibraryErrorKind::DeviceBusy:
    case LibraryErrorKind::StreamInvalidated: telemetry.raise_failure(OutputFailure::FormatChanged); break;
    case LibraryErrorKind::DeviceNotAvailable: telemetry.raise_failure(OutputFailure::DeviceLost); break;
    // A route change, a refused priority and an xrun raise no failure, so lost() does not report
    // them.
    case LibraryErrorKind::RouteChanged: break;
    case LibraryErrorKind::RealtimeDenied: telemetry.set_realtime_denied(); break;
    case LibraryErrorKind::Xrun: telemetry.add_incident(); break;
    // Kinds without a case above count as driver errors, for which decide() refuses to reopen.
    default: telemetry.raise_failure(OutputFailure::DriverError); break;
  }
}

Result<size_t> choose_range(const std::vector<OutputFormat>& ranges, const OutputSelection& selection,
                            uint32_t rate) {
  const auto [left, right] = selection.channels;
  std::vector<size_t> kept;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const auto& r = ranges[i];
    // Channel indices start at 0, so channels 0 and 1 need at least two; equal indices reject each
    // range.
    if (r.channels <= left || r.channels <= right || left == right) continue;
    if (rate < r.min_rate || rate > r.max_rate) continue;
    // Buffer limits are tested only when both are known and a fixed size is asked for; the limits
    // themselves are allowed.
    if (selection.buffer.is_fixed() && r.min_buffer && r.max_buffer &&
        (selection.buffer.frames < *r.min_buffer || selection.buffer.frames > *r.max_buffer))
      continue;
    kept.push_back(i);
  }
  if (kept.empty()) return AudioError{AudioErrorCode::UnsupportedConfig, kNoCompatibleFormat};
  // Fewest channels first, then f32; the stable sort keeps the given order among equals. From
  // 4-channel f32, 2-channel i16 and 2-channel f32 the result is index 2, counted in ranges.
  std::stable_sort(kept.begin(), kept.end(), [&](size_t a, size_t b) {
    const auto& ra = ranges[a];
    const auto& rb = ranges[b];
    if (ra.channels != rb.channels) return ra.channels < rb.channels;
    return ra.sample_format == "f32" && rb.sample_format != "f32";
  });
  return kept.front();
}

bool played_format(std::string_view f) {
  static constexpr std::array<std::string_view, 11> kPlayed = {"i8",  "i16", "i24", "i32", "i64", "u8",
                                                               "u16", "u32", "u64", "f32", "f64"};
  return std::find(kPlayed.begin(), kPlayed.end(), f) != kPlayed.end();
}

Status Recovery::decide(OutputFailure kind, const OutputSelection& selection, Instant now, bool stalled) {
  if (kind == OutputFailure::DriverError) return AudioError{AudioErrorCode::BackendFailed, kRecoveryDriverError};
  // A device picked by key is not swapped for another; without a key the loss may lead to a
  // reopening.
  if (kind == OutputFailure::DeviceLost && selection.device_key)
    return AudioError{AudioErrorCode::DeviceMissing, kRecoveryDeviceLost};
  const auto older_than = [&](std::vector<Instant>& list, std::chrono::seconds limit) {
    std::erase_if(list, [&](Instant t) {
      // A timestamp later than now counts as age zero instead of going negative.
      const auto age = now > t ? now - t : Instant::duration::zero();
      return std::chrono::duration_cast<std::chrono::seconds>(age) >= limit;
    });
  };
  older_than(recent_, std::chrono::seconds(10));
  older_than(stalls_, kStallWindow);
  // Stalls have their own limit and window and are tested first, so their error wins when both
  // limits are reached.
  if (stalled && stalls_.size() >= kStallReopens)
    return AudioError{AudioErrorCode::BackendFailed, kRecoveryDriverError};
  // Five attempts within 10 s block the next. After attempts at 0, 1, 2, 3 and 4 s, one at 5 s is
  // refused, while one at 10 s passes because the first has aged out.
  if (recent_.size() >= 5) return AudioError{AudioErrorCode::BackendFailed, kRecoveryTooOften};
  // Only granted attempts are recorded, so refusals do not prolong the block.
  recent_.push_back(now);
  if (stalled) stalls_.push_back(now);
  return {};
}

}  // namespace vm::audio
