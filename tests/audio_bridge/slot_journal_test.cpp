// The player slot's operations and the journal's log lines, over a session double.
#include <gtest/gtest.h>

#include "audio_bridge/slot.hpp"
#include "support.hpp"

namespace vm::native_audio_playback {
namespace {

using namespace std::chrono_literals;
using audio::AudioError;
using audio::AudioErrorCode;
using native_audio::testing::FakeSession;
using native_audio::testing::LogCapture;

// These tests drive the slot operations and the slot's journal against a FakeSession, then compare
// the captured warnings word for word, so a missing, extra or reordered line fails. The fixture
// fills the optional slot with a new Probe before each test. The test and the Probe share the
// session, so a test can set poll gaps, failures and rebuilds from outside and still look at the
// session once the slot is empty. Opening refusals and the opened answer need no player, so they
// are tested without the fixture.
struct Slot : ::testing::Test {
  LogCapture logs{kLogTarget};
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::optional<Probe> slot;
  void SetUp() override { slot.emplace(Probe{"0190aaaa-0000-7000-8000-000000000001", "main", session}); }
  std::string id() const { return "0190aaaa-0000-7000-8000-000000000001"; }
};

TEST_F(Slot, VacateIsBusyAtTenSecondsAndReplacesJustAfter) {
  session->mono = 10s;
  session->wall = 10s;
  auto busy = vacate(slot);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), (AudioError{AudioErrorCode::DeviceBusy, "Un lecteur audio est déjà ouvert."}));
  EXPECT_TRUE(slot.has_value());
  EXPECT_TRUE(logs.lines().empty());
  // Only the monotonic gap moves, by one nanosecond, which shows that the limit itself still
  // counts as busy. The line prints one decimal, so it still reads 10.0 s.
  session->mono = 10s + 1ns;
  ASSERT_TRUE(vacate(slot).ok());
  EXPECT_FALSE(slot.has_value());
  // Emptying the slot is not enough: the session must also be shut down, which the test sees
  // through its own pointer.
  EXPECT_TRUE(session->shut);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[native-audio] lecteur " + id() +
                                                    " sans poll depuis 10.0 s (horloge système : 10.0 s), "
                                                    "remplacé par une nouvelle ouverture"}));
}

TEST_F(Slot, VacateReplacesAFailedPlayerWithItsStopLineOnce) {
  // One second is far below the ten-second limit, so the failure alone lets vacate replace this
  // player.
  session->mono = 1s;
  session->has_failed = true;
  session->error = AudioError{AudioErrorCode::DecodeFailed, "Lecture impossible."};
  // The journal remembers that it wrote the stop line, so vacate must not write it again; clear()
  // drops this first copy.
  slot->journal->stopped(id(), *session->error);  // already reported by a snapshot
  logs.clear();
  ASSERT_TRUE(vacate(slot).ok());
  EXPECT_FALSE(slot.has_value());
  EXPECT_TRUE(logs.lines().empty());

  // A new Probe brings a new journal that has reported nothing, so this time vacate itself writes
  // the stop line.
  auto other = std::make_shared<FakeSession>();
  other->has_failed = true;
  other->error = AudioError{AudioErrorCode::DecodeFailed, "Lecture impossible."};
  slot.emplace(Probe{"p2", "main", other});
  ASSERT_TRUE(vacate(slot).ok());
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{"[native-audio] lecteur p2 arrêté sur une erreur (decodeFailed) : Lecture impossible."}));
}

TEST_F(Slot, ReleaseMatchesTheOwnerLabelOnly) {
  // A gap of 0.1 s would keep vacate busy, but release closes on a matching label whatever the
  // gap.
  session->mono = 100ms;
  session->wall = 100ms;
  // The label must match in full and in case: a longer name or another capital leaves the player
  // in place.
  EXPECT_FALSE(release(slot, "mainx"));
  EXPECT_FALSE(release(slot, "Main"));
  EXPECT_TRUE(slot.has_value());
  EXPECT_TRUE(release(slot, "main"));
  EXPECT_FALSE(slot.has_value());
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[native-audio] lecteur " + id() +
                                                    " laissé par la page précédente, sans poll depuis 0.1 s "
                                                    "(horloge système : 0.1 s), fermé"}));
  // With the slot already empty, release answers false and does not fail.
  EXPECT_FALSE(release(slot, "main"));
}

TEST_F(Slot, FollowCountsTheRebuildsTheSessionNoLongerKeeps) {
  // Rebuilds 0 to 39 alternate reasons 1 and 3. The session hands back only the last 16, numbers
  // 24 to 39, so follow writes one line for the 24 lost ones and 16 detailed lines, 17 in all.
  // Number 24 is even, so the first detailed line has reason 1 and the next has reason 3.
  for (int i = 0; i < 40; ++i) session->rebuild(48000, 44100, i % 2 ? 3 : 1);
  slot->journal->follow(id(), *session, std::nullopt);
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "[native-audio] lecteur " + id() + " : 24 reconstruction(s) du flux audio non détaillée(s)");
  EXPECT_EQ(lines[1], "[native-audio] lecteur " + id() +
                          " : flux audio reconstruit après un changement de fréquence, de format ou de sortie par "
                          "défaut du système, 48000 Hz → 44100 Hz");
  EXPECT_EQ(lines[2], "[native-audio] lecteur " + id() +
                          " : flux audio reconstruit après la déconnexion de la sortie par défaut, 48000 Hz → 44100 Hz");
  // The cursor takes the session's total, not the number of lines written, so a second follow
  // finds nothing new.
  EXPECT_EQ(slot->journal->cursor(), 40u);
  logs.clear();
  slot->journal->follow(id(), *session, std::nullopt);
  EXPECT_TRUE(logs.lines().empty());
  // The total is now 43 and the cursor 40: all three new rebuilds are still kept, so no line
  // counts lost ones.
  for (int i = 0; i < 3; ++i) session->rebuild(44100, 48000, 1);
  slot->journal->follow(id(), *session, std::nullopt);
  EXPECT_EQ(logs.lines().size(), 3u);
}

TEST_F(Slot, OnlyTheFirstNonStaleRefusalIsWritten) {
  Journal& j = *slot->journal;
  // A stale refusal is silent and does not use up the single refusal line, which the next
  // DeviceBusy still gets.
  j.refused(id(), *session, "Seek { seconds: 12.5 }", AudioError{AudioErrorCode::StaleGeneration, "Ce choix audio a été remplacé."});
  EXPECT_TRUE(logs.lines().empty());
  j.refused(id(), *session, "Seek { seconds: 12.5 }", AudioError{AudioErrorCode::DeviceBusy, "Le lecteur est occupé."});
  j.refused(id(), *session, "Play", AudioError{AudioErrorCode::DeviceBusy, "Le lecteur est occupé."});
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[native-audio] lecteur " + id() +
                                                    " : requête Seek { seconds: 12.5 } refusée (deviceBusy) : "
                                                    "Le lecteur est occupé."}));
  logs.clear();
  session->has_failed = true;
  const AudioError stop{AudioErrorCode::DecodeFailed, "Le lecteur est arrêté."};
  // Both calls carry the same stop on a failed session, and together they leave exactly one stop
  // line.
  j.refused(id(), *session, "mix", stop);
  j.follow(id(), *session, stop);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[native-audio] lecteur " + id() +
                                                    " arrêté sur une erreur (decodeFailed) : Le lecteur est arrêté."}));
}

TEST_F(Slot, PollWatch) {
  struct Case {
    std::chrono::nanoseconds mono, wall;
    const char* line;  // null: nothing written
  };
  // The monotonic gap does not decide alone: 3 s with 1 s on the system clock is silent, while 2 s
  // with 5 s is reported. At 12 s on both clocks the line also announces the pause.
  for (const Case& c : {Case{3s, 1s, nullptr}, Case{2s, 5s, " : aucun poll pendant 2.0 s (horloge système : 5.0 s)"},
                        Case{12s, 12s, " : aucun poll pendant 12.0 s (horloge système : 12.0 s), lecture mise en pause"}}) {
    logs.clear();
    session->mono = c.mono;
    session->wall = c.wall;
    watch_poll(*slot);
    if (!c.line)
      EXPECT_TRUE(logs.lines().empty());
    else
      EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[native-audio] lecteur " + id() + c.line}));
  }
}

TEST(Journal, OpeningRefusalAndOpenedAnswer) {
  LogCapture logs{kLogTarget};
  not_opened(AudioError{AudioErrorCode::DeviceMissing, "Choisissez d’abord une sortie disponible."});
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[native-audio] ouverture du lecteur refusée (deviceMissing) : "
                                                    "Choisissez d’abord une sortie disponible."}));
  // An empty path stays in the answer as an empty string and is not dropped.
  const Json j = to_json(Opened{"id1", "", audio::SessionSnapshot{}});
  EXPECT_EQ(j.begin().key(), "id");
  EXPECT_EQ(j["path"], "");
  EXPECT_TRUE(j["snapshot"].is_object());
}

}  // namespace
}  // namespace vm::native_audio_playback
