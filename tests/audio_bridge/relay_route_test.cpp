// The relay route through the real media server against the fake cloud media proxy: statuses and
// retries, the deadline, token changes, playlists and their cache, segments with ranges and
// resumes (a cut body, a short body), the refusals, and another user's connection.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "audio_bridge/relay.hpp"
#include "audio_bridge/relay_wiring.hpp"
#include "cloud_media.hpp"
#include "media/media_server/server.hpp"
#include "velmaris/base/log.hpp"

namespace vm::native_audio_relay {
namespace {

using namespace std::chrono_literals;
using audio::AudioError;
using test::FakeCloudMedia;

// Sends real HTTP requests through the media server and its relay route to a fake cloud whose
// answers are scripted step by step for each file name. A test calls start(), puts content in the
// cloud, scripts its failures, then turns a name into a local path and fetches it. What it checks
// is the client's answer, the number and ranges of the upstream requests, the lease's fault and
// the log. start() has to come first, because path() and get() need its lease and the server's
// port. Once the scripted steps run out, the cloud serves the stored content.
std::string bytes_of(size_t n) {
  std::string s(n, '\0');
  // The letters advance by 7, and every 26 bytes the pattern moves on by one: index 0 gives 'a'
  // and index 26 gives 'b'. A body joined one byte off therefore differs from the original.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](LogLevel, std::string_view target, std::string_view message) {
      std::lock_guard l(m_);
      // Keeps the lines of every target, not just the relay's, because the token check in TearDown
      // covers whatever was logged.
      all_.emplace_back(message);
      if (target == kLogTarget) lines_.emplace_back(message);
    });
  }
  void TearDown() override {
    // The server goes while the sink is still in place, so what it logs while stopping is checked
    // too. The sink is then removed because it points into this fixture.
    server_.reset();
    set_log_sink(nullptr);
    // The credential never reaches a log line.
    for (const auto& line : all_) EXPECT_EQ(line.find("tok"), std::string::npos) << line;
  }

  void start(RelayTimings timings = fast()) {
    relay_ = std::make_shared<MediaRelay>(cloud_.origin(), timings);
    // The token must be set before the lease is opened, since open() is refused without one.
    relay_->set_auth("tok");
    media_server::MediaServerOptions options;
    options.relay = make_route_handler(relay_);
    server_ = std::make_unique<media_server::MediaServerTask>(std::make_shared<const std::string>(media_server::new_secret()),
                                                       std::move(options));
    server_->start();
    lease_ = open();
  }
  static RelayTimings fast() {
    RelayTimings t;
    t.backoff = 5ms;
    t.attempt_timeout = 1000ms;
    t.chunk_timeout = 500ms;
    t.deadline = 3000ms;
    return t;
  }
  SharedLease open() {
    auto lease = relay_->open("p1", "b1", [this](AudioError e) {
      std::lock_guard l(m_);
      faults_.push_back(std::move(e));
    });
    EXPECT_TRUE(lease);
    return *lease;
  }
  // Registers the real name and returns the local path with its alias in place of it. With no
  // lease given it uses the one from start(). Calling it twice for one name gives the same path.
  std::string path(const std::string& name, SharedLease lease = nullptr) {
    if (!lease) lease = lease_;
    auto input = lease->register_resource("p1", name, server_->port());
    EXPECT_TRUE(input) << input.error().message;
    return "/_native_audio/" + lease->session() + "/" + input->name;
  }
  httplib::Result get(const std::string& p, httplib::Headers headers = {}) {
    httplib::Client c("127.0.0.1", server_->port());
    // Longer than the deadlines the tests set, so it is the relay that gives up first, not this
    // client.
    c.set_read_timeout(30, 0);
    return c.Get(p.c_str(), headers);
  }
  std::vector<AudioError> faults() {
    std::lock_guard l(m_);
    return faults_;
  }
  std::vector<std::string> lines() {
    std::lock_guard l(m_);
    return lines_;
  }
  // Lists the Range header of each upstream request for the real name, in order, with an empty
  // string where none was sent.
  std::vector<std::string> ranges_seen(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& s : cloud_.seen())
      if (s.path.ends_with("/" + name)) out.push_back(s.range);
    return out;
  }

  // The fake accepts this token, and it has to match the one start() gives the relay.
  FakeCloudMedia cloud_{"tok"};
  std::shared_ptr<MediaRelay> relay_;
  std::unique_ptr<media_server::MediaServerTask> server_;
  SharedLease lease_;
  // Guards the three vectors below, which the log sink and the lease callbacks can fill while the
  // test thread reads them.
  std::mutex m_;
  std::vector<std::string> lines_, all_;
  std::vector<AudioError> faults_;
};

TEST_F(Relay, UpstreamStatusesAndRetries) {
  using Step = FakeCloudMedia::Step;
  // The script is what the cloud answers, answer is what the client gets, and attempts counts the
  // upstream requests. Three transient statuses use up their script, so the fourth request is
  // served. Seven 500s are scripted but only six are asked for, so the number of attempts is what
  // stops it: even doubling each time from 5 ms, the five waits make 155 ms, far from the 3 s
  // deadline.
  struct Case {
    const char* label;
    std::vector<Step> script;
    int answer;
    std::optional<AudioError> fault;
    size_t attempts;
  } cases[] = {
      {"gone", {{404}}, 404, gone(), 1},
      {"deleted", {{410}}, 410, gone(), 1},
      {"no access", {{403}}, 403, forbidden(), 1},
      {"range beyond the end", {{416}}, 416, std::nullopt, 1},
      {"a redirect is not followed", {{302}}, 502, failed(), 1},
      {"another 4xx", {{400}}, 502, failed(), 1},
      {"transient then served", {{503}, {429}, {408}}, 200, std::nullopt, 4},
      {"server failing", {{500}, {500}, {500}, {500}, {500}, {500}, {500}}, 502, server_unavailable(), 6},
  };
  start();
  cloud_.put("p1", "b1", "seg.ts", bytes_of(1000));
  for (const auto& c : cases) {
    // A lease keeps its first fault, so a shared one would carry the result of one case into the
    // next.
    SharedLease lease = open();
    const std::string p = path("seg.ts", lease);
    // The cloud's count runs on over all the cases, so each one measures the difference.
    const size_t before = cloud_.requests("seg.ts");
    {
      std::lock_guard l(m_);
      faults_.clear();
    }
    cloud_.script("seg.ts", c.script);
    auto r = get(p);
    ASSERT_TRUE(r) << c.label;
    EXPECT_EQ(r->status, c.answer) << c.label;
    EXPECT_EQ(cloud_.requests("seg.ts") - before, c.attempts) << c.label;
    if (c.answer == 200) EXPECT_EQ(r->body, bytes_of(1000));
    else EXPECT_TRUE(r->body.empty()) << c.label;
    // A 416 is passed on without a fault: the range was wrong, not the medium.
    EXPECT_EQ(lease->fault(), c.fault) << c.label;
    EXPECT_EQ(faults().size(), c.fault ? 1u : 0u) << c.label;
    EXPECT_FALSE(lease->check()) << c.label;  // none of these ends the lease
  }
}

TEST_F(Relay, RetryDelaysDoubleFromAQuarterSecond) {
  // Uses the default timings, unlike the other tests, so the waits are real and add up to 250 +
  // 500 + 1000 = 1750 ms. The number in each line is that of the attempt about to start.
  start(RelayTimings{});
  cloud_.put("p1", "b1", "seg.ts", bytes_of(10));
  cloud_.script("seg.ts", {{503}, {503}, {503}});
  auto r = get(path("seg.ts"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(lines(), (std::vector<std::string>{"[native-audio] relais : seg.ts : HTTP 503, essai 2 dans 250 ms",
                                                "[native-audio] relais : seg.ts : HTTP 503, essai 3 dans 500 ms",
                                                "[native-audio] relais : seg.ts : HTTP 503, essai 4 dans 1000 ms"}));
}

TEST_F(Relay, UpstreamSilenceGivesUpAtTheDeadlineWith504) {
  RelayTimings t = fast();
  // The first attempt times out at 300 ms and the second starts at about 320 ms. It could run to
  // 620 ms, but the deadline stops it at 500 ms, so two attempts are made and the third step is
  // left over.
  t.attempt_timeout = 300ms;
  t.deadline = 500ms;
  t.backoff = 20ms;
  start(t);
  cloud_.put("p1", "b1", "seg.ts", bytes_of(10));
  cloud_.script("seg.ts", {{0, 1500ms}, {0, 1500ms}, {0, 1500ms}});
  const auto t0 = std::chrono::steady_clock::now();
  auto r = get(path("seg.ts"));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 504);
  // Below the 1500 ms a single silent step lasts, so the answer cannot have waited for the cloud.
  EXPECT_LT(took, 1200ms);
  EXPECT_EQ(lease_->fault(), no_answer());
  const auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "[native-audio] relais : seg.ts : pas de réponse en 300 ms, essai 2 dans 20 ms");
  EXPECT_TRUE(l[1].ends_with(" ms, abandon après 2 essai(s)")) << l[1];
}

TEST_F(Relay, ATokenReplacedDuringTheRequestIsRetriedAtOnce) {
  start();
  cloud_.put("p1", "b1", "seg.ts", bytes_of(10));
  // The token changes while the first request is upstream: after the fake has seen it, before
  // its 401 comes back.
  cloud_.script("seg.ts", {{.status = 401, .before_head = [&] {
                              // The cloud takes the new token first, so that the retry is accepted
                              // as soon as the relay has it. The 401 then concerns a token that is
                              // no longer current, which leads to a second request and leaves the
                              // lease alone.
                              cloud_.set_token("tok-new");
                              relay_->set_auth("tok-new");
                            }}});
  auto r = get(path("seg.ts"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const auto seen = cloud_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_EQ(seen[1].authorization, "Bearer tok-new");
  EXPECT_FALSE(lease_->check());
  for (const auto& s : seen) {
    EXPECT_TRUE(s.authorization.starts_with("Bearer "));
  }
}

TEST_F(Relay, A401ForTheCurrentTokenRevokesTheLease) {
  start();
  cloud_.put("p1", "b1", "seg.ts", bytes_of(10));
  // The relay still holds "tok", so this time the 401 is about its current token and ends the
  // lease.
  cloud_.set_token("someone-else");
  const std::string p = path("seg.ts");
  auto r = get(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(lease_->check(), unauthorized());
  EXPECT_EQ(faults(), std::vector<AudioError>{unauthorized()});
  // The revoked lease is refused by the route itself, which is why the cloud's count stays at one.
  EXPECT_EQ(get(p)->status, 403);
  EXPECT_EQ(cloud_.requests("seg.ts"), 1u);
}

TEST_F(Relay, UnknownSessionsAliasesClosedPlayersAndSignOut) {
  start();
  cloud_.put("p1", "b1", "seg.ts", bytes_of(10));
  SharedLease other = open();
  const std::string mine = path("seg.ts");
  const std::string theirs = path("seg.ts", other);
  // The last part of the path is the alias, which is then tried under sessions it does not belong
  // to.
  const std::string alias = theirs.substr(theirs.rfind('/') + 1);
  EXPECT_EQ(get("/_native_audio/" + lease_->session() + "/" + alias)->status, 404);  // another lease's alias
  EXPECT_EQ(get("/_native_audio/0190f3c4-5b7e-7a12-9c3d-1e2f3a4b5c6d/" + alias)->status, 404);
  other->deactivate();  // closed while something still holds it
  // The lease is inactive but still registered, so the answer is 403. After the sign-out below the
  // registry is empty, and the session is simply unknown: 404.
  EXPECT_EQ(get(theirs)->status, 403);
  relay_->set_auth(std::nullopt);
  EXPECT_EQ(get(mine)->status, 404);
  EXPECT_EQ(cloud_.requests("seg.ts"), 0u);
  // A foreign Host is refused before the route.
  EXPECT_EQ(get(mine, {{"Host", "evil.test:80"}})->status, 403);
}

TEST_F(Relay, PlaylistsAreRewrittenCachedAndBounded) {
  start();
  cloud_.put("p1", "b1", "output_emb_0.m3u8", "#EXTM3U\n#EXTINF:1,\nseg_0.ts\n");
  const std::string p = path("output_emb_0.m3u8");
  auto r = get(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  // Registering the segment again gives the alias the rewrite already used, so the expected URL
  // can be built here.
  auto seg = lease_->register_resource("p1", "seg_0.ts", server_->port());
  EXPECT_EQ(r->body, "#EXTM3U\n#EXTINF:1,\n" + seg->url() + "\n");
  // The second read is the cached copy, even though upstream changed.
  cloud_.put("p1", "b1", "output_emb_0.m3u8", "#EXTM3U\nother.ts\n");
  EXPECT_EQ(get(p)->body, r->body);
  EXPECT_EQ(cloud_.requests("output_emb_0.m3u8"), 1u);

  // 1 MiB exactly is read; one byte more is refused without reading it.
  std::string exact = "#EXTM3U\n#" + std::string(kMaxPlaylistBytes - 10, 'x') + "\n";
  // "#EXTM3U\n#" is 9 bytes and the final newline 1, which is why 10 is taken off the filler. The
  // extra "#" further down makes the other playlist one byte too long.
  ASSERT_EQ(exact.size(), kMaxPlaylistBytes);
  cloud_.put("p1", "b1", "big.m3u8", exact);
  cloud_.put("p1", "b1", "bigger.m3u8", exact + "#");
  EXPECT_EQ(get(path("big.m3u8"))->status, 200);
  EXPECT_EQ(get(path("bigger.m3u8"))->status, 502);
  cloud_.put("p1", "b1", "bad.m3u8", "#EXTM3U\n../escape.ts\n");
  EXPECT_EQ(get(path("bad.m3u8"))->status, 502);
  // A lease keeps its first fault, so this value does not tell which of the two refused playlists
  // set it; the log lines below name each one.
  EXPECT_EQ(lease_->fault(), failed());
  const auto l = lines();
  EXPECT_NE(std::find(l.begin(), l.end(), "[native-audio] relais : bigger.m3u8 : playlist trop grande"), l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "[native-audio] relais : bad.m3u8 : playlist invalide"), l.end());
}

TEST_F(Relay, APlaylistBodyIsFetchedAgainWhenCutAndGivenUpAtTheDeadline) {
  RelayTimings t = fast();
  t.deadline = 600ms;
  start(t);
  const std::string text = "#EXTM3U\n#EXTINF:1,\nseg_0.ts\n";
  cloud_.put("p1", "b1", "cut.m3u8", text);
  // The script has one step, so the second fetch gets the whole text and the client sees a plain
  // 200.
  cloud_.script("cut.m3u8", {{.break_after = 5}});
  auto r = get(path("cut.m3u8"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(cloud_.requests("cut.m3u8"), 2u);

  cloud_.put("p1", "b1", "slow.m3u8", text);
  // The 3000 ms stall outlasts the 600 ms deadline, so the relay gives up. No part of the playlist
  // has gone to the client yet, which is why it can still answer 504.
  cloud_.script("slow.m3u8", {{.break_after = 5, .stall = 3000ms}});
  r = get(path("slow.m3u8"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 504);
  EXPECT_EQ(lease_->fault(), no_answer());
  const auto l = lines();
  EXPECT_NE(std::find(l.begin(), l.end(), "[native-audio] relais : slow.m3u8 : réception trop lente, abandon"), l.end());
  EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& line) {
    return line.starts_with("[native-audio] relais : cut.m3u8 : réception interrompue") && line.ends_with(", nouvel essai");
  }));
}

TEST_F(Relay, RangesArePassedOn) {
  start();
  const std::string data = bytes_of(1000);
  cloud_.put("p1", "b1", "seg.ts", data);
  auto r = get(path("seg.ts"), {{"Range", "bytes=100-199"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 100-199/1000");
  // Both ends of a byte range are included, so 100-199 is 100 bytes.
  EXPECT_EQ(r->get_header_value("Content-Length"), "100");
  EXPECT_EQ(r->body, data.substr(100, 100));
  EXPECT_EQ(ranges_seen("seg.ts"), std::vector<std::string>{"bytes=100-199"});
}

TEST_F(Relay, BrokenAndShortBodiesResumeAtTheByteReached) {
  using Step = FakeCloudMedia::Step;
  const std::string data = bytes_of(1000);
  struct Case {
    const char* label;
    std::vector<Step> script;
    // Whether the client receives all 1000 bytes in spite of the script.
    bool whole;
    // The Range headers the cloud must see, in order; the first is also what the client sends, and
    // an empty one means no header. A resume asks from the first byte not yet received: after a
    // cut at 400 bytes, that is 400-999. In the last case each answer brings 100 bytes, so the
    // resumes start at 100, 200 and 300, and the fourth break is one too many.
    std::vector<std::string> ranges;
    // A resume answered with the whole file or from another byte cannot be joined to what was
    // already sent, so it counts as failed().
    std::optional<AudioError> fault;
  } cases[] = {
      {"cut at 400", {{.break_after = 400}}, true, {"", "bytes=400-999"}, std::nullopt},
      {"ends short at 400", {{.short_body = 400}}, true, {"bytes=0-999", "bytes=400-999"}, std::nullopt},
      {"stalls at 400", {{.break_after = 400, .stall = 2000ms}}, true, {"", "bytes=400-999"}, std::nullopt},
      {"resume answered 200", {{.break_after = 400}, {.full_answer = true}}, false, {"", "bytes=400-999"}, failed()},
      {"resume at another byte", {{.break_after = 400}, {.shift = 1}}, false, {"", "bytes=400-999"}, failed()},
      {"resume gone", {{.break_after = 400}, {.status = 404}}, false, {"", "bytes=400-999"}, gone()},
      {"fourth break",
       {{.break_after = 100}, {.break_after = 100}, {.break_after = 100}, {.break_after = 100}},
       false,
       {"", "bytes=100-999", "bytes=200-999", "bytes=300-999"},
       no_answer()},
  };
  start();
  for (const auto& c : cases) {
    // The name comes from the position in the table, and the log lines checked at the end rely on
    // it: seg_1 is the short body, seg_2 the stall, seg_3 the resume answered with 200.
    const std::string name = std::string("seg_") + std::to_string(&c - cases) + ".ts";
    cloud_.put("p1", "b1", name, data);
    cloud_.script(name, c.script);
    SharedLease lease = open();
    const bool ranged = c.ranges.front() != "";
    auto r = ranged ? get(path(name, lease), {{"Range", c.ranges.front()}}) : get(path(name, lease));
    if (c.whole) {
      ASSERT_TRUE(r) << c.label;
      // The status is that of the first answer, as its head was sent before the break; the resumes
      // do not show to the client.
      EXPECT_EQ(r->status, ranged ? 206 : 200) << c.label;
      EXPECT_EQ(r->body, data) << c.label;
    } else {
      // With the head already sent, a failure can no longer become an error status, and cutting
      // the body short is the only signal left.
      EXPECT_FALSE(r) << c.label;  // the client sees a truncated body
    }
    EXPECT_EQ(ranges_seen(name), c.ranges) << c.label;
    EXPECT_EQ(lease->fault(), c.fault) << c.label;
  }
  const auto l = lines();
  EXPECT_NE(std::find(l.begin(), l.end(), "[native-audio] relais : seg_1.ts : réponse incomplète à l\u2019octet 400, reprise"),
            l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "[native-audio] relais : seg_2.ts : aucune donnée depuis 500 ms à l\u2019octet 400, reprise"),
            l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "[native-audio] relais : seg_3.ts : reprise refusée (HTTP 200)"), l.end());
}

TEST_F(Relay, ASignOutMidSegmentEndsItWithoutAFault) {
  start();
  cloud_.put("p1", "b1", "seg.ts", bytes_of(1000));
  // The sign-out has to land inside this stall and before the 500 ms chunk timeout, or the relay
  // would already have asked for a resume.
  cloud_.script("seg.ts", {{.break_after = 400, .stall = 3000ms}});
  // The sign-out comes once the cloud holds the request (a loaded machine can take longer than
  // any fixed delay to get there), while its body is stalled after the first 400 bytes.
  std::thread sign_out([&] {
    // Bounds the wait, so the thread ends and can be joined even if the request never reaches the
    // cloud.
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (cloud_.requests("seg.ts") == 0 && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(5ms);
    // Gives the first 400 bytes time to pass, so that the body is cut and not the head.
    std::this_thread::sleep_for(100ms);
    relay_->set_auth(std::nullopt);
  });
  auto r = get(path("seg.ts"));
  sign_out.join();
  EXPECT_FALSE(r);  // cut off
  EXPECT_EQ(cloud_.requests("seg.ts"), 1u);  // no resume for a revoked lease
  // The sign-out reaches the callback as the reason for revocation, but it is not a fault of the
  // medium, so fault() stays empty.
  EXPECT_EQ(lease_->fault(), std::nullopt);
  EXPECT_EQ(faults(), std::vector<AudioError>{disconnected()});
}

TEST_F(Relay, AnotherUsersConnectionIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  start();
  cloud_.put("p1", "b1", "seg.ts", bytes_of(10));
  const std::string p = path("seg.ts");
  // Built before the fork, because the child must not allocate: another thread may have held the
  // allocator's lock at that moment, and in the child nobody would release it.
  const std::string request = "GET " + p + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                              "\r\nConnection: close\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server_->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The child only makes system calls: the parent has threads.
  const pid_t child = fork();
  if (child == 0) {
    // The group is changed first, since the process may no longer do so once it has given up root.
    // Each exit code marks the step that failed, and _exit skips the parent's cleanup handlers.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) _exit(3);
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) _exit(4);
    char answer[64] = {};
    const ssize_t n = read(fd, answer, sizeof answer - 1);
    // "HTTP/1.1 403" is 12 characters long, so the comparison covers the protocol and the status
    // and ignores what follows.
    _exit(n > 12 && std::memcmp(answer, "HTTP/1.1 403", 12) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(cloud_.requests("seg.ts"), 0u);
  // The same path works for this user, so the refusal came from who was connecting and not from
  // the lease or the alias.
  EXPECT_EQ(get(p)->status, 200);  // this user's connection is served
}

}  // namespace
}  // namespace vm::native_audio_relay
