/*
 * These tests pin the rules around opening an audio output: how a library error becomes a user
 * message and a log line, which device format is chosen, whether a failed output is reopened, and
 * how long reopening is tried. Expected texts and codes are written out in full, so a change in
 * the tables shows as a failure. Recovery gets its time as an argument and output::reopen gets a
 * FakeClock, so windows of a minute are checked without waiting.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "support.hpp"
#include "velmaris/audio/output.hpp"
#include "velmaris/base/log.hpp"

namespace vm::audio {
namespace {

using testing::FakeClock;

// Collects the text of each log message while it exists; the level and the middle argument are
// dropped. The installed sink captures this object's address, so an instance must stay where it
// was built.
struct LogCapture {
  std::mutex m;
  std::vector<std::string> lines;
  LogCapture() {
    vm::set_log_sink([this](LogLevel, std::string_view, std::string_view msg) {
      // Sink calls on several threads take turns here. The test reads lines without the lock, so
      // it must do so after the logging calls have returned.
      std::lock_guard l(m);
      lines.emplace_back(msg);
    });
  }
  // Removing the sink is required: it holds a pointer to this object, and a later log message
  // would write into a destroyed vector.
  ~LogCapture() { vm::set_log_sink(nullptr); }
};

TEST(LibraryFailure, EveryKindHasItsCodeAndAFrenchSentenceWhileTheLibraryTextIsLogged) {
  using K = LibraryErrorKind;
  // The texts the user reads, written out: a change of wording shows here.
  const struct {
    K kind;
    // Ten of the kinds share BackendFailed, so the code alone does not tell them apart and the
    // message has to. InvalidArgument and UnsupportedConfig likewise share one code with two
    // messages.
    AudioErrorCode code;
    const char* message;
  } table[] = {
      {K::DeviceBusy, AudioErrorCode::DeviceBusy,
       "L’appareil audio est occupé par une autre application. Réessayez dans un instant."},
      {K::RouteChanged, AudioErrorCode::BackendFailed,
       "Le trajet du son a changé : la sortie a été redirigée vers un autre appareil."},
      {K::DeviceNotAvailable, AudioErrorCode::DeviceMissing,
       "L’appareil audio demandé n’est pas disponible. Il a peut-être été déconnecté."},
      {K::HostUnavailable, AudioErrorCode::BackendFailed,
       "Le système audio n’est pas disponible. Vérifiez qu’il est installé et en service."},
      {K::InvalidArgument, AudioErrorCode::UnsupportedConfig, "Paramètre audio invalide."},
      {K::PermissionDenied, AudioErrorCode::BackendFailed,
       "Accès à l’appareil audio refusé. Accordez l’autorisation nécessaire puis réessayez."},
      {K::RealtimeDenied, AudioErrorCode::BackendFailed,
       "La priorité temps réel a été refusée à la sortie audio : le son peut saccader sous forte charge."},
      {K::ResourceLimit, AudioErrorCode::BackendFailed,
       "Une limite de ressources du système est atteinte. Libérez des ressources puis réessayez."},
      {K::StreamInvalidated, AudioErrorCode::BackendFailed,
       "La configuration de la sortie audio n’est plus valable et doit être reconstruite."},
      {K::UnsupportedConfig, AudioErrorCode::UnsupportedConfig,
       "L’appareil ne prend pas en charge cette configuration de sortie."},
      {K::UnsupportedOperation, AudioErrorCode::BackendFailed, "Cette opération audio n’est pas prise en charge."},
      {K::Xrun, AudioErrorCode::BackendFailed, "Le tampon audio s’est vidé ou a débordé."},
      {K::BackendSpecific, AudioErrorCode::BackendFailed, "Le pilote audio a renvoyé une erreur inattendue."},
      {K::Other, AudioErrorCode::BackendFailed, "Une erreur audio est survenue."},
  };
  for (const auto& [kind, code, message] : table) {
    SCOPED_TRACE(message);
    // A fresh capture for each row, so the count of two below covers this kind alone.
    LogCapture logs;
    const AudioError with_text = platform::failure(LibraryError{kind, "snd_pcm_open hw:7: No such device"});
    // The same kind without any library text, which must change the log but not what the user
    // reads.
    const AudioError without = platform::failure(LibraryError{kind, std::nullopt});
    // The user gets the kind's French sentence either way; the library's text goes to the log.
    EXPECT_EQ(with_text, (AudioError{code, message}));
    EXPECT_EQ(without, (AudioError{code, message}));
    EXPECT_EQ(library_kind_message(kind), message);
    // ASSERT, because the next lines index the vector. Entry 0 comes from the call with text and
    // entry 1 from the call without.
    ASSERT_EQ(logs.lines.size(), 2u);
    EXPECT_NE(logs.lines[0].find("[native-audio]"), std::string::npos);
    EXPECT_NE(logs.lines[0].find("snd_pcm_open hw:7: No such device"), std::string::npos);
    // With no library text to log, the kind's sentence from library_kind_sentence takes its place,
    // so the log line still says what happened.
    EXPECT_NE(logs.lines[1].find(library_kind_sentence(kind)), std::string::npos);
  }
}

// Builds a format covering 8,000 to 192,000 Hz. Leaving out the last two arguments means the
// device states no buffer limits, which the fixed-size case below relies on.
OutputFormat range(uint16_t ch, const char* f, std::optional<uint32_t> bmin = std::nullopt,
                   std::optional<uint32_t> bmax = std::nullopt) {
  return OutputFormat{ch, 8000, 192000, bmin, bmax, f};
}

// A selection at 48,000 Hz whose output channels are replaced by the given pair. Channel numbers
// count from 0, so channel n needs a format with at least n + 1 channels.
OutputSelection pair(uint16_t l, uint16_t r, BufferRequest b = {}) {
  auto s = testing::selection("alsa:x", 48000, b);
  s.channels = {l, r};
  return s;
}

// choose_range returns an index into the list it is given, so the expected numbers are positions
// in these vectors.
TEST(ChooseRange, FewestChannelsThenFloat) {
  const std::vector<OutputFormat> mixed = {range(8, "i16"), range(2, "i16"), range(8, "f32"), range(2, "f32")};
  // All four formats hold channels 0 and 1. The two-channel ones at 1 and 3 win on channel count,
  // then float beats i16, giving 3.
  EXPECT_EQ(*choose_range(mixed, pair(0, 1), 48000), 3u);
  // Channels 2 and 3 do not fit a two-channel format, which leaves the eight-channel ones at 0 and
  // 2; float wins again.
  EXPECT_EQ(*choose_range(mixed, pair(2, 3), 48000), 2u);
  EXPECT_EQ(*choose_range({range(2, "i16"), range(2, "i32")}, pair(0, 1), 48000), 0u);
  // A fixed buffer of 64 lies below the first format's minimum of 256, so the choice moves to the
  // format without limits.
  EXPECT_EQ(*choose_range({range(2, "i16", 256, 4096), range(2, "i32")}, pair(0, 1, BufferRequest::fixed(64)), 48000),
            1u);
  // The lower buffer limit is inclusive: a request for exactly 256 is accepted.
  EXPECT_EQ(*choose_range({range(2, "i16", 256, 4096)}, pair(0, 1, BufferRequest::fixed(256)), 48000), 0u);
  EXPECT_EQ(*choose_range({range(2, "i16", 256, 4096)}, pair(0, 1), 48000), 0u);
  // 200,000 Hz is above the 192,000 Hz that range() gives as the maximum.
  EXPECT_EQ(choose_range({range(2, "f32")}, pair(0, 1), 200000).error(),
            (AudioError{AudioErrorCode::UnsupportedConfig, "Aucun format de sortie compatible."}));
  EXPECT_FALSE(choose_range({range(2, "f32")}, pair(1, 2), 48000).ok());
  // Left and right must be two different channels, even when both numbers exist in the format.
  EXPECT_FALSE(choose_range({range(2, "f32")}, pair(1, 1), 48000).ok());

  EXPECT_TRUE(played_format("u32"));
  EXPECT_TRUE(played_format("i64"));
  // Neither refused name is among the eleven formats that the SampleConversion test converts to.
  EXPECT_FALSE(played_format("u24"));
  EXPECT_FALSE(played_format("dsdu16"));
}

// An ok result from decide means the output may be reopened; an error is final and carries the
// user's message. recent() holds the times of the reopens that were granted.
TEST(Recovery, DecisionTable) {
  const auto named = testing::selection("alsa:usb");
  const auto system_default = testing::selection(std::nullopt);
  const Instant t0 = Instant{} + std::chrono::hours(2);
  {
    Recovery r;
    // A driver error is final at the first occurrence, with no earlier failure needed.
    EXPECT_EQ(r.decide(OutputFailure::DriverError, system_default, t0).error(),
              (AudioError{AudioErrorCode::BackendFailed,
                          "La sortie audio s’est arrêtée sur une erreur du pilote. Relancez la lecture ou choisissez "
                          "une autre sortie."}));
    // Losing a device the user named is final, whereas the same loss on the system default, tested
    // below, is reopened.
    EXPECT_EQ(r.decide(OutputFailure::DeviceLost, named, t0).error(),
              (AudioError{AudioErrorCode::DeviceMissing,
                          "Appareil audio déconnecté. Reconnectez-le ou choisissez une autre sortie."}));
    // Both refusals above left no entry, so they do not use up the allowance.
    EXPECT_TRUE(r.recent().empty());
    EXPECT_TRUE(r.decide(OutputFailure::DeviceLost, system_default, t0).ok());
    EXPECT_EQ(r.recent().size(), 1u);
  }
  {
    // Five format changes in 9 s are reopened; a sixth within 10 s of the first is final.
    Recovery r;
    // The reopens fall at 0, 2.25, 4.5, 6.75 and 9 s.
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(r.decide(OutputFailure::FormatChanged, named, t0 + std::chrono::milliseconds(i * 2250)).ok());
    const auto sixth = r.decide(OutputFailure::FormatChanged, named, t0 + std::chrono::milliseconds(9500));
    EXPECT_EQ(sixth.error(),
              (AudioError{AudioErrorCode::BackendFailed,
                          "La sortie audio change sans cesse de format. Fermez les autres applications audio ou "
                          "choisissez une autre sortie."}));
    EXPECT_EQ(r.recent().size(), 5u);
  }
  {
    // Reopens at 0..4 s; at 10.5 s the one at 0 s is 10 whole seconds old and drops out.
    Recovery r;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.decide(OutputFailure::FormatChanged, named, t0 + std::chrono::seconds(i)).ok());
    // Four entries remain after the oldest drops out, so this one is the fifth and is granted.
    EXPECT_TRUE(r.decide(OutputFailure::FormatChanged, named, t0 + std::chrono::milliseconds(10500)).ok());
    EXPECT_EQ(r.recent().size(), 5u);
    EXPECT_EQ(r.recent().front(), t0 + std::chrono::seconds(1));
  }
  {
    // 9.999 s is not yet 10 whole seconds.
    Recovery r;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.decide(OutputFailure::FormatChanged, named, t0).ok());
    EXPECT_FALSE(r.decide(OutputFailure::FormatChanged, named, t0 + std::chrono::milliseconds(9999)).ok());
    // All five entries share one time and expire together, so the whole allowance is back.
    EXPECT_TRUE(r.decide(OutputFailure::FormatChanged, named, t0 + std::chrono::seconds(10)).ok());
  }
  {
    // A card that stopped is reported every 3 s or so: two reopens, and the third stall within a
    // minute ends with the stopped-output error. Format changes in between are not stalls.
    Recovery r;
    const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    // The last argument marks the failure as a stall, which is limited separately from the five
    // reopens in ten seconds.
    EXPECT_TRUE(r.decide(OutputFailure::FormatChanged, named, at(0), true).ok());
    EXPECT_TRUE(r.decide(OutputFailure::FormatChanged, named, at(3100), true).ok());
    EXPECT_TRUE(r.decide(OutputFailure::FormatChanged, named, at(4000), false).ok());
    // Only three reopens are recent, below the limit of five, so this refusal comes from the stall
    // rule: 0, 3.1 and 6.2 s are three stalls within a minute.
    EXPECT_EQ(r.decide(OutputFailure::FormatChanged, named, at(6200), true).error(),
              (AudioError{AudioErrorCode::BackendFailed,
                          "La sortie audio s’est arrêtée sur une erreur du pilote. Relancez la lecture ou choisissez "
                          "une autre sortie."}));
    EXPECT_EQ(r.recent().size(), 3u) << "the refused reopen is not counted";
    // Stalls a minute apart are each reopened.
    EXPECT_TRUE(r.decide(OutputFailure::FormatChanged, named, at(63200), true).ok());
    // The stalls at 0 and 3.1 s are over a minute old by 63.2 s, so counting starts afresh: two
    // are granted and the third, at 69.4 s, is refused.
    EXPECT_TRUE(r.decide(OutputFailure::FormatChanged, named, at(66300), true).ok());
    EXPECT_FALSE(r.decide(OutputFailure::FormatChanged, named, at(69400), true).ok());
    // On the system default as on a named device.
    Recovery d;
    for (int ms : {0, 3000}) EXPECT_TRUE(d.decide(OutputFailure::DeviceLost, system_default, at(ms), true).ok());
    EXPECT_FALSE(d.decide(OutputFailure::DeviceLost, system_default, at(6000), true).ok());
  }
}

// output::reopen calls the opener at once and then every 100 ms on the given clock, until it
// succeeds, a second has passed or the stop check returns true.
TEST(Reopen, SucceedsWhenTheDeviceComesBackAndGivesUpAfterOneSecond) {
  FakeClock clock;
  const Instant start = clock.now();
  int attempts = 0;
  auto back_after_250ms = [&]() -> Result<int> {
    ++attempts;
    if (clock.now() - start < std::chrono::milliseconds(250)) return AudioError{AudioErrorCode::DeviceMissing, "x"};
    return attempts;
  };
  auto r = output::reopen(back_after_250ms, [] { return false; }, clock);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 4);  // at 0, 100, 200 ms it fails; at 300 ms it opens

  attempts = 0;
  const Instant s2 = clock.now();
  auto never = [&]() -> Result<int> {
    ++attempts;
    // Numbering the message shows which attempt's error comes back: it is the last one.
    return AudioError{AudioErrorCode::DeviceMissing, "try " + std::to_string(attempts)};
  };
  auto gone = output::reopen(never, [] { return false; }, clock);
  ASSERT_FALSE(gone.ok());
  // One attempt at 0 ms and ten more at 100 to 1,000 ms. The clock check below shows that no
  // further wait follows the last attempt.
  EXPECT_EQ(attempts, 11);
  EXPECT_EQ(gone.error().message, "try 11");
  EXPECT_EQ(clock.now() - s2, std::chrono::milliseconds(1000));

  attempts = 0;
  bool stop = false;
  auto stopped = output::reopen(
      [&]() -> Result<int> {
        ++attempts;
        // The stop request arrives during the second attempt, so it must be noticed before a third
        // one starts.
        stop = attempts == 2;
        return AudioError{AudioErrorCode::DeviceMissing, "try " + std::to_string(attempts)};
      },
      [&] { return stop; }, clock);
  EXPECT_EQ(attempts, 2);
  // Stopping has no error of its own; the caller gets the one from the last attempt made.
  EXPECT_EQ(stopped.error().message, "try 2");
}

}  // namespace
}  // namespace vm::audio
