// The relay's leases without the network: the token slot and sign-out, the registry's limits and
// sweep, the names a lease exposes and their aliases, the playlist rewrite, the once-only callback.
#include <gtest/gtest.h>

#include <mutex>

#include "audio_bridge/relay.hpp"
#include "velmaris/audio/decode.hpp"
#include "velmaris/base/log.hpp"

namespace vm::native_audio_relay {
namespace {

using audio::AudioError;

// Checks MediaRelay and its leases in process, with no server or network behind them. A test sets
// a token, opens leases, then registers names, rewrites playlists or ends the leases, and looks at
// what check(), fault() and the registry say afterwards. Faults gathers what a lease's callback
// delivers, and InfoLines gathers the relay's log lines. Both are reached through a captured this
// pointer, so they must outlive whatever can still call them. In these tests an AudioError in an
// optional result means refusal, and an empty one means the lease is live.
struct Faults {
  std::mutex m;
  std::vector<AudioError> seen;
  RelayLease::OnFault callback() {
    return [this](AudioError e) {
      std::lock_guard l(m);
      seen.push_back(std::move(e));
    };
  }
};

class InfoLines {
 public:
  InfoLines() {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      if (target != kLogTarget) return;
      std::lock_guard l(m_);
      // Any level other than Info gets the "W " prefix, so an expected "I " line also pins the
      // level.
      lines_.emplace_back(std::string(level == LogLevel::Info ? "I " : "W ") + std::string(message));
    });
  }
  // The sink holds this object's address, so it has to be removed before the object goes.
  ~InfoLines() { set_log_sink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard l(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// Without faults the lease is opened with no callback. A refused open fails the test and gives
// back a null lease.
SharedLease open_ok(MediaRelay& relay, Faults* faults = nullptr, std::string project = "p1") {
  auto lease = relay.open(project, "b1", faults ? faults->callback() : nullptr);
  EXPECT_TRUE(lease) << lease.error().message;
  return lease ? *lease : nullptr;
}

TEST(RelayLeases, SignOutRevokesEveryLiveLeaseOnceAndEmptiesTheRegistry) {
  InfoLines log;
  MediaRelay relay("https://cloud.test/");
  // The trailing slash is trimmed from the base.
  EXPECT_EQ(relay.base(), "https://cloud.test");
  relay.set_auth("");  // counts as none: nothing changes
  EXPECT_FALSE(relay.token());
  relay.set_auth("tok");
  Faults faults;
  std::vector<SharedLease> leases;
  for (int i = 0; i < 3; ++i) leases.push_back(open_ok(relay, &faults));
  relay.set_auth("tok");   // the same token changes nothing
  relay.set_auth("tok-2");  // a new token keeps every lease
  for (auto& l : leases) EXPECT_FALSE(l->check());
  EXPECT_TRUE(log.lines().empty());

  relay.set_auth(std::nullopt);
  // One line covers the whole sign-out and counts the leases, while the callback runs once for
  // each of them.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"I [native-audio] relais : déconnexion, 3 lecteur(s) en ligne arrêté(s)"});
  EXPECT_EQ(faults.seen.size(), 3u);
  for (auto& e : faults.seen) EXPECT_EQ(e, disconnected());
  for (auto& l : leases) {
    EXPECT_EQ(l->check(), disconnected());
    // The vector still holds the leases, so they leave the registry because of the sign-out and
    // not because their last holder let go.
    EXPECT_EQ(relay.find(l->session()), nullptr);
  }
  EXPECT_EQ(relay.entries(), 0u);
}

TEST(RelayLeases, OpenRefusesBadIdsNoTokenAndTheSixtyFifthLease) {
  MediaRelay relay("https://cloud.test");
  EXPECT_EQ(relay.open("p1", "b1", nullptr).error(), disconnected());
  relay.set_auth("tok");
  // Ids are limited to 160 characters, and the slash, dot, space and accented letter are refused,
  // as is an empty id. Just below, 160 characters and "A-z_9" pass.
  struct Case {
    std::string project, media;
  } bad[] = {{std::string(161, 'a'), "b"}, {"p", "b/c"}, {"", "b"}, {"p", "b.c"}, {"p é", "b"}};
  for (const auto& c : bad) EXPECT_EQ(relay.open(c.project, c.media, nullptr).error(), unauthorized()) << c.project;
  EXPECT_TRUE(relay.open(std::string(160, 'a'), "A-z_9", nullptr));  // dropped at once: swept later

  std::vector<SharedLease> held;
  // The lease dropped just above must not take a place, otherwise the last of these opens would be
  // refused.
  for (size_t i = 0; i < kMaxLeases; ++i) held.push_back(open_ok(relay));
  EXPECT_EQ(relay.open("p1", "b1", nullptr).error(), failed());
  held.front()->deactivate();  // inactive but held: still counts
  EXPECT_EQ(relay.open("p1", "b1", nullptr).error(), failed());
  held.erase(held.begin());  // its last holder lets go: the next open sweeps it
  EXPECT_TRUE(relay.open("p1", "b1", nullptr));
  const std::string session = held.back()->session();
  // The session is a UUID in text form. After 8 digits, a dash, 4 digits and a dash, index 14 is
  // the version digit.
  EXPECT_EQ(session.size(), 36u);
  EXPECT_EQ(session[14], '7');  // time-ordered
  EXPECT_EQ(relay.find(session), held.back());
}

TEST(RelayLeases, ResourceNamesAndTheirStableAliases) {
  MediaRelay relay("https://cloud.test");
  relay.set_auth("tok");
  SharedLease lease = open_ok(relay);
  // The length limit counts the extension: 235 letters plus ".m3u8" make 240 and pass, 241 do not.
  // Extensions are case-sensitive, and a leading dot, two dots in a row, a slash or a query is
  // refused.
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {{"output_emb_0.m3u8", true},   {"seg_001.ts", true},          {"init.mp4", true},
               {"a.b.c.m4s", true},           {"k.key", true},               {"x.aac", true},
               {std::string(235, 'a') + ".m3u8", true},                      {std::string(236, 'a') + ".m3u8", false},
               {"a..b.ts", false},            {".hidden.ts", false},         {"seg.TS", false},
               {"seg.ts?x=1", false},         {"dir/seg.ts", false},         {"seg.mp3", false},
               {"https://h/seg.ts", false},   {"", false}};
  for (const auto& c : cases) {
    auto input = lease->register_resource("p1", c.name, 4000);
    EXPECT_EQ(static_cast<bool>(input), c.accepted) << c.name;
    if (!c.accepted) EXPECT_EQ(input.error(), unauthorized()) << c.name;
  }
  // Registering a name again gives the same alias, so a URL already handed to a player stays
  // valid. The alias keeps the extension, and upstream() turns it back into the real name.
  auto a = lease->register_resource("p1", "a.b.c.m4s", 4000);
  auto b = lease->register_resource("p1", "a.b.c.m4s", 4000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, b->name);
  EXPECT_TRUE(a->name.ends_with(".m4s")) << a->name;
  EXPECT_EQ(a->url(), "http://127.0.0.1:4000/_native_audio/" + lease->session() + "/" + a->name);
  EXPECT_EQ(lease->upstream(a->name), "a.b.c.m4s");
  // A lease serves only the project it was opened for, even when the name itself is acceptable.
  EXPECT_EQ(lease->register_resource("p2", "seg.ts", 4000).error(), unauthorized());
  EXPECT_EQ(lease->register_resource("p1", "seg.ts", 0).error().message, audio::kInvalidRelay);

  lease->deactivate();
  EXPECT_EQ(lease->check(), unauthorized());
  EXPECT_EQ(lease->register_resource("p1", "seg.ts", 4000).error(), unauthorized());
}

TEST(RelayLeases, PlaylistRewrite) {
  MediaRelay relay("https://cloud.test");
  relay.set_auth("tok");
  SharedLease lease = open_ok(relay);
  // Since aliases are stable, registering the names after the rewrite gives the very URLs the
  // rewrite put in the text.
  auto url = [&](const std::string& name) { return lease->register_resource("p1", name, 5000)->url(); };

  // One input for many rules: repeated byte order marks are dropped, CRLF becomes LF, lines are
  // trimmed but blank ones kept, two URI attributes on one line are both replaced, and the last
  // line gains its missing newline.
  auto ok = lease->rewrite(
      "\xEF\xBB\xBF\xEF\xBB\xBF#EXTM3U\r\n  #EXT-X-VERSION:3  \r\n\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x1\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a.m3u8\",NAME=\"x\" #X:URI=\"b.m3u8\"\n#EXTINF:1.0,\n  seg_0.ts \n#EXTINF:1.0,\nseg_1.ts",
      5000);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "#EXTM3U\n#EXT-X-VERSION:3\n\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + url("k.key") +
                     "\",IV=0x1\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"" + url("a.m3u8") + "\",NAME=\"x\" #X:URI=\"" +
                     url("b.m3u8") + "\"\n#EXTINF:1.0,\n" + url("seg_0.ts") + "\n#EXTINF:1.0,\n" + url("seg_1.ts") +
                     "\n");

  // Not a playlist, or a reference that is not a bare name of the bundle folder.
  struct Refused {
    const char* text;
    AudioError error;
  } refused[] = {{"EXTM3U\nseg.ts\n", failed()},
                 {"#EXTM3", failed()},
                 {"#EXTM3U\n#EXT-X-KEY:URI=k.key\n", failed()},
                 {"#EXTM3U\n#EXT-X-KEY:URI=\"k.key\n", failed()},
                 {"#EXTM3U\nhttps://elsewhere/seg.ts\n", unauthorized()},
                 {"#EXTM3U\nsub/seg.ts\n", unauthorized()},
                 {"#EXTM3U\nseg.ts?token=1\n", unauthorized()}};
  // The error tells the two kinds of refusal apart: failed() for text that is malformed, such as a
  // missing header or an unquoted or unclosed URI, and unauthorized() for a readable reference
  // that is not a bare name.
  for (const auto& c : refused) EXPECT_EQ(lease->rewrite(c.text, 5000).error(), c.error) << c.text;
}

TEST(RelayLeases, TheCallbackRunsOnceWithTheFirstOutcome) {
  MediaRelay relay("https://cloud.test");
  relay.set_auth("tok");
  Faults f1, f2;
  SharedLease revoked = open_ok(relay, &f1);
  revoked->revoke(unauthorized());
  // The callback is already spent, so neither this nor the report below reaches f1. The reason for
  // revocation and the fault are kept apart, each holding its own first value.
  revoked->revoke(disconnected());
  revoked->report(gone());
  EXPECT_EQ(f1.seen, std::vector<AudioError>{unauthorized()});
  EXPECT_EQ(revoked->check(), unauthorized());  // the first reason stays
  EXPECT_EQ(revoked->fault(), gone());           // a report after revocation is still recorded

  SharedLease reported = open_ok(relay, &f2);
  reported->report(no_answer());
  reported->report(gone());
  // The report used up the callback, so this revocation is silent, yet it still ends the lease.
  reported->revoke(unauthorized());
  EXPECT_EQ(f2.seen, std::vector<AudioError>{no_answer()});
  EXPECT_EQ(reported->fault(), no_answer());
  EXPECT_EQ(reported->check(), unauthorized());
}

}  // namespace
}  // namespace vm::native_audio_relay
