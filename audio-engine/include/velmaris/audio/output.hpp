// An open output and what its owners do with it: the errors of the audio layer and their
// mapping to engine errors, what a running stream's error callback records, the choice of the
// stream format among a device's ranges, and recovery after a failure (policy and reopen loop).
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmaris/audio/latency.hpp"
#include "velmaris/audio/result.hpp"
#include "velmaris/audio/types.hpp"

namespace vm::audio {

using Instant = std::chrono::steady_clock::time_point;

// The real clock; controllers and recovery take their clock as a parameter so tests can drive it.
struct SteadyClock {
  Instant now() const { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) const { std::this_thread::sleep_for(d); }
};

// An output that is open and playing. Dropping it closes the stream.
class ActiveOutput {
 public:
  virtual ~ActiveOutput() = default;
  virtual const EffectiveOutput& effective() const = 0;
  virtual std::shared_ptr<Telemetry> telemetry() const = 0;
};

// What the audio layer reports when a call or a running stream fails.
enum class LibraryErrorKind : uint8_t {
  DeviceBusy,
  RouteChanged,
  DeviceNotAvailable,
  HostUnavailable,
  InvalidArgument,
  PermissionDenied,
  RealtimeDenied,
  ResourceLimit,
  StreamInvalidated,
  UnsupportedConfig,
  UnsupportedOperation,
  Xrun,
  BackendSpecific,
  Other,
};

struct LibraryError {
  LibraryErrorKind kind = LibraryErrorKind::Other;
  std::optional<std::string> text;  // the layer's own diagnostic (English, names the failed call)
};

// The English sentence of a kind, used in log lines when the error carries no text.
std::string_view library_kind_sentence(LibraryErrorKind kind);
// The French sentence shown to the user for a kind.
std::string_view library_kind_message(LibraryErrorKind kind);
namespace platform {
// The engine error for a layer failure: the kind's code and French sentence. The layer's own
// text goes to the log, never to the user.
AudioError failure(LibraryError error);
}  // namespace platform

// What the error callback of a running stream records (no lock, no allocation).
void record_stream_error(Telemetry& telemetry, LibraryErrorKind kind) noexcept;

inline constexpr const char* kNoCompatibleFormat = "Aucun format de sortie compatible.";
inline constexpr const char* kFormatNotPlayed = "Ce format de sortie n’est pas pris en charge.";
inline constexpr const char* kPlanRateMismatch = "Le plan doit utiliser la fréquence négociée de la sortie.";

// Keeps the ranges that hold the channel pair, the rate and a fixed period size, orders them by
// channel count then "f32" first (stable), and answers the position of the first.
Result<size_t> choose_range(const std::vector<OutputFormat>& ranges, const OutputSelection& selection,
                            uint32_t rate);
// The eleven sample formats a stream can be built in ("u24" and the DSD formats are not).
bool played_format(std::string_view sample_format);

inline constexpr const char* kRecoveryDriverError =
    "La sortie audio s’est arrêtée sur une erreur du pilote. Relancez la lecture ou choisissez une autre sortie.";
inline constexpr const char* kRecoveryDeviceLost =
    "Appareil audio déconnecté. Reconnectez-le ou choisissez une autre sortie.";
inline constexpr const char* kRecoveryTooOften =
    "La sortie audio change sans cesse de format. Fermez les autres applications audio ou choisissez une autre "
    "sortie.";

// The reopen policy of one owner of an output: at most 5 reopens within any 10 seconds, and at
// most 2 for outputs that stalled within any minute. A card that stops taking data is only
// reported after the stream's 3-second timeout, so stalls alone never reach the first limit: the
// third stall within a minute ends with the stopped-output error the user can act on.
class Recovery {
 public:
  static constexpr size_t kStallReopens = 2;
  static constexpr std::chrono::seconds kStallWindow{60};

  // `now` is the current monotonic instant; owners with a clock of their own pass it.
  // `stalled`: the failed stream had stopped taking data (`Telemetry::stalled`).
  Status decide(OutputFailure kind, const OutputSelection& selection,
                Instant now = std::chrono::steady_clock::now(), bool stalled = false);
  const std::vector<Instant>& recent() const { return recent_; }

 private:
  std::vector<Instant> recent_;
  std::vector<Instant> stalls_;
};

namespace output {

// Calls `attempt` until it succeeds, every 100 ms for one second after the first try, giving
// up early when `stop` answers true; answers the success or the last failure.
template <class Attempt, class Stop, class Clock>
auto reopen(Attempt&& attempt, Stop&& stop, Clock& clock) -> decltype(attempt()) {
  const Instant deadline = clock.now() + std::chrono::seconds(1);
  for (;;) {
    auto r = attempt();
    if (r.ok()) return r;
    if (stop()) return r;
    if (clock.now() >= deadline) return r;
    clock.sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace output
}  // namespace vm::audio
