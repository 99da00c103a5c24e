// Media registry and probe cache; the project mix plan's reader and resolution; plan binding.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "mixing_support.hpp"
#include "velmaris/audio/media.hpp"
#include "velmaris/audio/project.hpp"
#include "velmaris/audio/session.hpp"

namespace vm::audio {
namespace {

namespace fs = std::filesystem;

// Writes `body` to a file in the test process's own folder, replacing one of the same name. The
// temporary stream closes at the end of its statement, so the bytes are on disk before the path is
// returned.
fs::path touch(const std::string& name, const std::string& body = "x") {
  const fs::path p = testing::temp_dir() / name;
  std::ofstream(p) << body;
  return p;
}

TEST(MediaRegistry, KeysAndRefusals) {
  MediaRegistry reg("p1");
  const fs::path a = touch("reg-a.wav");
  fs::create_directories(testing::temp_dir() / "sub");
  std::error_code ec;
  // create_symlink throws when the name already exists, so a link left by an earlier pass in this
  // process goes first. The error_code overload keeps this removal itself from throwing.
  fs::remove(testing::temp_dir() / "link-a.wav", ec);
  fs::create_symlink(a, testing::temp_dir() / "link-a.wav");
  const std::string key = *reg.register_local("p1", a);
  // 36 characters with a '4' at index 14 is the text form of a version 4 UUID: groups of 8, 4, 4,
  // 4 and 12 put hyphens at 8 and 13, and the version digit right after the second.
  EXPECT_EQ(key.size(), 36u);
  EXPECT_EQ(key[14], '4');
  // A link and a path through ".." both lead to the key already given, so the registry identifies
  // a file by its canonical path and not by how the caller spelled it.
  EXPECT_EQ(*reg.register_local("p1", testing::temp_dir() / "link-a.wav"), key);
  EXPECT_EQ(*reg.register_local("p1", testing::temp_dir() / "sub" / ".." / "reg-a.wav"), key);
  EXPECT_EQ(*reg.resolve_local("p1", key), fs::canonical(a));
  // A bare relative name, a directory and a missing file share one refusal, so a caller cannot
  // tell them apart by the message.
  for (const fs::path& bad : {fs::path("reg-a.wav"), testing::temp_dir() / "sub", testing::temp_dir() / "none.wav"})
    EXPECT_EQ(reg.register_local("p1", bad).error().message, "Le fichier audio local est introuvable.");
  EXPECT_EQ(reg.register_local("p2", a).error().code, AudioErrorCode::MediaUnauthorized);
  // The same project id is not enough: a key belongs to the registry instance that issued it, and
  // a second registry for "p1" does not know it.
  MediaRegistry other("p1");
  EXPECT_EQ(other.resolve_local("p1", key).error().message, "Ce média n’est plus autorisé pour cette session.");
}

TEST(MediaRegistry, HoldsAtMost4096Files) {
  MediaRegistry reg("p");
  const fs::path dir = testing::temp_dir() / "many";
  fs::create_directories(dir);
  std::string first;
  for (int i = 0; i < 4097; ++i) {
    const fs::path p = dir / (std::to_string(i) + ".wav");
    if (!fs::exists(p)) std::ofstream(p) << "x";
    auto r = reg.register_local("p", p);
    if (i == 0) first = *r;
    // Indices 0 to 4095 fill the registry with 4096 distinct files; index 4096 is the first one
    // too many.
    if (i < 4096) {
      ASSERT_TRUE(r.ok()) << i;
    } else {
      EXPECT_EQ(r.error().message, "Trop de médias préparés dans cette session.");
    }
  }
  // The full registry still answers for a file it holds, with the same key. The lookup of known
  // files must therefore come before the limit check.
  EXPECT_EQ(*reg.register_local("p", dir / "0.wav"), first);
}

TEST(MediaInfoCache, ProbesOnlyChangedFiles) {
  auto cache = MediaInfoCache::create_default();
  const fs::path a = touch("probe-a.wav", "aaaa");
  std::atomic<int> probes{0};
  // Counts its calls, so the test sees cache hits as calls that did not happen. It fails for
  // "bad.wav" alone, and succeeds even for a path with no file behind it.
  Probe probe = [&](const fs::path& p) -> Result<MediaInfo> {
    probes.fetch_add(1);
    if (p.filename() == "bad.wav") return AudioError{AudioErrorCode::DecodeFailed, "sonde"};
    return MediaInfo{0.5, {48000}, {}};
  };
  EXPECT_TRUE(cache->resolve({}, probe).empty());
  auto twice = cache->resolve({a, a}, probe);
  EXPECT_EQ(probes.load(), 2);  // an uncached path given twice is probed twice
  EXPECT_EQ(twice[1].value(), (MediaInfo{0.5, {48000}, {}}));
  cache->resolve({a}, probe);
  EXPECT_EQ(probes.load(), 2);  // unchanged: no probe
  // The rewrite takes the file from 4 bytes to 11, so noticing the change need not rest on a
  // modification time that may be too coarse to move.
  std::ofstream(a) << "bigger file";
  cache->resolve({a}, probe);
  EXPECT_EQ(probes.load(), 3);
  const fs::path bad = touch("bad.wav");
  // Two separate reasons not to store a result: bad.wav exists but its probe fails, while
  // missing.wav probes well but has no file to take a stamp from. Two calls with two paths each
  // bring the count from 3 to 7.
  auto r = cache->resolve({bad, testing::temp_dir() / "missing.wav"}, probe);
  EXPECT_EQ(r[0].error().message, "sonde");
  cache->resolve({bad, testing::temp_dir() / "missing.wav"}, probe);
  EXPECT_EQ(probes.load(), 7);  // neither a failure nor a stamp-less path is stored
}

// The bound is 8192 entries. With 8190 present, three new results would make 8193, so the old
// entries are dropped and just the three remain; two new results make exactly 8192 and nothing is
// dropped.
TEST(MediaInfoCache, EmptiedPastItsBound) {
  Probe probe = [](const fs::path&) -> Result<MediaInfo> { return MediaInfo{0, {44100}, {}}; };
  std::vector<fs::path> three{touch("b1"), touch("b2"), touch("b3")};
  auto cache = MediaInfoCache::create_default();
  cache->fill_for_test(8190);
  cache->resolve(three, probe);
  EXPECT_EQ(cache->size(), 3u);
  auto kept = MediaInfoCache::create_default();
  kept->fill_for_test(8190);
  kept->resolve({three[0], three[1]}, probe);
  EXPECT_EQ(kept->size(), 8192u);
}

TEST(MediaParallel, ThreadCounts) {
  // Each item holds its thread until as many threads as the map may use have taken one (or a
  // generous bound passes), so a worker that a busy machine starts late still gets its item.
  auto threads_for = [](size_t items, size_t workers) {
    // The thread count the map should reach: no more than there are items, and at least one even
    // when zero workers are asked for. So (100, 6) gives 6, (1, 6) gives 1 and (5, 0) gives 1.
    const size_t expected = std::min(items, std::max<size_t>(workers, 1));
    std::mutex m;
    std::condition_variable seen;
    std::set<std::thread::id> ids;
    // One deadline shared by the whole call, not one per item, so a map that uses too few threads
    // fails the count after about 20 seconds instead of waiting that long for each item.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<int> in(items);
    for (size_t i = 0; i < items; ++i) in[i] = static_cast<int>(i);
    auto out = media::parallel(in, workers, [&](int v) {
      std::unique_lock lock(m);
      ids.insert(std::this_thread::get_id());
      seen.notify_all();
      // Waiting releases the mutex, which lets the other workers enter and add their ids. Once the
      // expected number is reached the predicate holds at once, and the remaining items pass
      // without waiting.
      seen.wait_until(lock, deadline, [&] { return ids.size() >= expected; });
      return v * 2;
    });
    // Results must stand at the index of their input, whichever thread computed them and in
    // whatever order they finished.
    for (size_t i = 0; i < items; ++i) EXPECT_EQ(out[i], static_cast<int>(2 * i));
    return ids.size();
  };
  EXPECT_EQ(threads_for(1, 6), 1u);
  EXPECT_EQ(threads_for(100, 6), 6u);
  EXPECT_EQ(threads_for(5, 0), 1u);
}

Json parse(const std::string& s) { return Json::parse(s); }

// Builds a plan as JSON text. `sources` is pasted between the brackets as it is, so several are
// joined with commas and an empty string gives an empty list; `extra` follows the list and must
// bring its own leading comma. The default 480000 frames at 48000 Hz and speed 1 are 10 seconds,
// the default duration in resolve_error.
std::string plan_text(const std::string& sources, uint64_t frames = 480000, const std::string& extra = "") {
  return R"({"generation":1,"projectId":"p","sampleRate":48000,"speed":1,"durationFrames":)" + std::to_string(frames) +
         R"(,"masterGain":1,"muted":false,"sources":[)" + sources + "]" + extra + "}";
}

// One valid source, a second long at 48000 Hz. `rest` is added after the last field and needs a
// leading comma; it can also repeat a field, as the duplicate-id case does with "gain".
std::string src(const std::string& id, const std::string& rest = "") {
  return R"({"id":")" + id +
         R"(","mediaKey":"k","audioIndex":0,"startFrame":0,"sourceStartFrame":0,"frameCount":48000,"gain":1,"pan":0,"preservePitch":true)" +
         rest + "}";
}

// Stands in for the registry: it knows the key "k" alone and accepts whatever stream index it is
// given.
MediaLookup lookup_ok() {
  return [](const std::string& key, uint32_t) -> Result<BoundMedium> {
    if (key != "k") return AudioError{AudioErrorCode::MediaUnauthorized, "Ce média n’est plus autorisé pour cette session."};
    return BoundMedium{MediaInput::local("/x.wav"), 0.0, 48000, {}};
  };
}

// Gives the refusal of `resolve` as text, empty on success. A text that `read` itself rejects
// throws JsonError instead, so these cases must be well formed and fail on their values.
std::string resolve_error(const std::string& text, double duration = 10) {
  auto r = ProjectPlan::read(parse(text)).resolve("p", duration, 25, lookup_ok());
  return r.ok() ? "" : r.error().message;
}

TEST(ProjectPlan, ResolveChecks) {
  const std::string invalid = "Plan audio invalide.";
  EXPECT_EQ(resolve_error(plan_text(src("a"))), "");
  struct Case {
    std::string text;
    std::string error;
  };
  // Replaces the value of one field, from its name up to the next comma or closing brace. `find`
  // takes the first match, so this suits the plan's own fields, which stand before the sources,
  // and values without a comma inside.
  auto with = [](const std::string& field, const std::string& value) {
    std::string t = plan_text(src("a"));
    const size_t at = t.find("\"" + field + "\":");
    const size_t end = t.find_first_of(",}", at);
    return t.substr(0, at) + "\"" + field + "\":" + value + t.substr(end);
  };
  // The two wrong durations lie two frames either side of the 480000 that 10 seconds need. The
  // second "a" has a legal gain of 2 and is refused for its repeated id. The start of
  // 9007199254740992 is 2^53, one past the largest accepted below.
  for (const Case& c : std::vector<Case>{
           {with("generation", "0"), invalid},
           {with("sampleRate", "7999"), invalid},
           {with("sampleRate", "384001"), invalid},
           {with("speed", "4.0000001"), invalid},
           {with("masterGain", "1.01"), invalid},
           {with("durationFrames", "479998"), invalid},
           {with("durationFrames", "480002"), invalid},
           {with("projectId", "\"q\""), "Ce plan appartient à un autre projet."},
           {plan_text(src("a") + "," + src("a", R"(,"gain":2)")), invalid},
           {plan_text(src("")), invalid},
           {plan_text(R"({"id":"a","mediaKey":"k","audioIndex":0,"startFrame":0,"sourceStartFrame":0,"frameCount":48000,"gain":-0.5,"pan":0,"preservePitch":true})"), invalid},
           {plan_text(R"({"id":"a","mediaKey":"k","audioIndex":0,"startFrame":0,"sourceStartFrame":0,"frameCount":48000,"gain":1,"pan":1.001,"preservePitch":true})"), invalid},
           {plan_text(R"({"id":"a","mediaKey":"k","audioIndex":0,"startFrame":9007199254740992,"sourceStartFrame":0,"frameCount":1,"gain":1,"pan":0,"preservePitch":true})"), invalid},
           {plan_text(src("a", R"(,"envelope":[[1,1],[0.5,1]])")), "Enveloppe audio invalide."},
           {plan_text(src("a") + "," + R"({"id":"b","mediaKey":"zz","audioIndex":0,"startFrame":0,"sourceStartFrame":0,"frameCount":1,"gain":1,"pan":0,"preservePitch":true})"), "Ce média n’est plus autorisé pour cette session."},
       })
    EXPECT_EQ(resolve_error(c.text), c.error) << c.text;
  // Edges that pass.
  EXPECT_EQ(resolve_error(with("speed", "4"), 10 * 4), "");
  // The last frame that may start a source is 2^53 - 1; with one frame of length it ends on 2^53
  // exactly. Gain has no ceiling of 1 here, unlike masterGain, and pan may reach -1.
  EXPECT_EQ(resolve_error(plan_text(R"({"id":"a","mediaKey":"k","audioIndex":0,"startFrame":9007199254740991,"sourceStartFrame":0,"frameCount":1,"gain":7.5,"pan":-1,"preservePitch":true})")), "");
  // Two points at the same time are allowed and make a step; only a time that goes backwards is
  // refused. Level 4 is still valid.
  EXPECT_EQ(resolve_error(plan_text(src("a", R"(,"envelope":[[0,1],[0,0],[2,4]])"))), "");
  EXPECT_EQ(resolve_error(plan_text("")), "");
}

TEST(ProjectPlan, ResolvedPlacementsInSeconds) {
  std::string t = plan_text(R"({"id":"a","mediaKey":"k","audioIndex":1,"startFrame":24000,"sourceStartFrame":48000,"frameCount":12000,"gain":0.5,"pan":0.25,"preservePitch":false,"envelope":[]})");
  // At speed 2 the 10 seconds of media take 5 seconds of output, so durationFrames must drop to
  // 240000 along with this change or the plan is refused.
  t.replace(t.find("\"speed\":1"), 9, "\"speed\":2");
  t.replace(t.find("480000"), 6, "240000");
  auto resolved = ProjectPlan::read(parse(t)).resolve("p", 10, 25, lookup_ok());
  ASSERT_TRUE(resolved.ok());
  const LocalMedia& m = resolved.value();
  ASSERT_TRUE(m.placements && m.placements->size() == 1u);
  const SourcePlacement& p = (*m.placements)[0];
  // Plan frames count output time, and placements are in media seconds: frames / rate * speed. So
  // 24000 / 48000 * 2 = 1, 48000 gives 2 and 12000 gives 0.5.
  EXPECT_DOUBLE_EQ(p.start, 1.0);
  EXPECT_DOUBLE_EQ(p.source_start, 2.0);
  EXPECT_DOUBLE_EQ(p.length, 0.5);
  // An empty envelope stays present and empty, distinct from one that was left out of the source.
  ASSERT_TRUE(p.envelope);
  EXPECT_TRUE(p.envelope->empty());
  EXPECT_EQ(m.sources[0].stream, 1u);
  EXPECT_FALSE(m.sources[0].preserve_pitch);
}

TEST(ProjectPlan, ReaderRefusals) {
  EXPECT_THROW(ProjectPlan::read(parse(plan_text(src("a"), 480000, R"(,"volume":1)"))), JsonError);
  EXPECT_THROW(ProjectPlan::read(parse(R"({"generation":1})")), JsonError);
  EXPECT_THROW(ProjectPlan::read(parse(plan_text(src("a", R"(,"volume":1)")))), JsonError);
  // The first 15 characters of the plan text are its opening brace and "generation":1, so this
  // swaps in a negative generation and leaves the rest valid.
  EXPECT_THROW(ProjectPlan::read(parse("{\"generation\":-1" + plan_text(src("a")).substr(15))), JsonError);
  EXPECT_THROW(ProjectEnvelope::read(parse(R"({"projectId":"p","sourceId":"a","volume":1})")), JsonError);
  // Array forms; an envelope left out of a source of 9 elements.
  auto plan = ProjectPlan::read(parse(R"([1,"p",48000,1,480000,1,false,[["a","k",0,0,0,10,1,0,true]]])"));
  EXPECT_EQ(plan.sources.size(), 1u);
  EXPECT_FALSE(plan.sources[0].envelope);
  auto env = ProjectEnvelope::read(parse(R"(["p","a",null])"));
  // A null envelope resolves to a null pointer beside the source id. It is a valid request, not an
  // error.
  EXPECT_EQ(env.resolve("p")->second, nullptr);
  // The project is compared in `resolve`, so an envelope for another project still reads without
  // throwing.
  EXPECT_EQ(ProjectEnvelope::read(parse(R"({"projectId":"q","sourceId":"a"})")).resolve("p").error().message,
            "Ce plan appartient à un autre projet.");
  // One point more than the limit of 65536; dropping the last lands exactly on it. The points
  // share time 0, which the order rule permits.
  EnvelopeInput many(65537, {0.0, 1.0});
  EXPECT_EQ(parse_envelope(many).error().message, "Enveloppe audio invalide.");
  many.pop_back();
  EXPECT_TRUE(parse_envelope(many).ok());
  EXPECT_FALSE(parse_envelope({{-0.1, 1}}).ok());
  EXPECT_FALSE(parse_envelope({{0, 4.5}}).ok());
}

TEST(PlanBinding, FramesAndRefusals) {
  LocalMedia media;
  media.duration = 10;
  // The end is duration * rate / speed in output frames: 10 * 48000 / 2 = 240000, and at half
  // speed 960000.
  EXPECT_EQ(session::plan(media, 1, 48000, 2.0)->end, 240000u);
  EXPECT_EQ(session::plan(media, 1, 48000, 0.5)->end, 960000u);
  EXPECT_TRUE(session::plan(media, 1, 48000, 1.0)->sources.empty());
  // 0.00001 s at 8000 Hz is 0.08 frame, which rounds to nothing and is refused. 0.0001 s is 0.8
  // frame, which rounds to 1 and passes.
  media.duration = 0.00001;
  EXPECT_EQ(session::plan(media, 1, 8000, 1.0).error().message, "Durée de média invalide.");
  media.duration = 0.0001;
  EXPECT_EQ(session::plan(media, 1, 8000, 1.0)->end, 1u);

  LocalMedia single;
  single.duration = 2;
  single.sources.resize(2);
  single.sources[1].source = 1;
  auto two = *session::plan(single, 1, 48000, 1.0);
  ASSERT_EQ(two.sources.size(), 2u);
  // Without placements each source spans the whole medium: 2 s * 48000 = 96000 frames.
  EXPECT_EQ(two.sources[1].length, 96000u);

  LocalMedia placed;
  placed.duration = 10;
  placed.placements.emplace();
  SourcePlacement p;
  p.start = -1;
  p.length = 0;
  // One bad placement, starting before zero and with no length, refuses the plan as a whole.
  placed.placements->push_back(p);
  EXPECT_EQ(session::plan(placed, 1, 48000, 1.0).error().message, "Placement audio invalide.");

  auto env = [](std::vector<TimedPoint> pts) { return envelope_frames(pts, 48000, 1.0); };
  EXPECT_TRUE(env({{1.0, 1}, {1.0, 0}}).ok());
  EXPECT_FALSE(env({{2.0, 1}, {1.0, 1}}).ok());
  EXPECT_TRUE(env({{0, 4.0f}}).ok());
  EXPECT_FALSE(env({{0, 4.01f}}).ok());
  EXPECT_FALSE(env(std::vector<TimedPoint>(65537)).ok());
  // Envelope times become output frames: 0.5 s * 48000 = 24000 at speed 1.
  EXPECT_EQ((*env({{0.5, 2}}))->front().frame, 24000u);
}

TEST(SessionWire, CommandReader) {
  using K = SessionCommand::Kind;
  // An unknown field is tolerated on a command without fields of its own, while "seek" below
  // refuses one.
  EXPECT_EQ(SessionCommand::read(parse(R"({"kind":"play","extra":1})")).kind, K::Play);
  EXPECT_THROW(SessionCommand::read(parse(R"({"kind":"Play"})")), JsonError);
  EXPECT_DOUBLE_EQ(SessionCommand::read(parse(R"({"kind":"seek","seconds":5})")).seconds, 5.0);
  EXPECT_THROW(SessionCommand::read(parse(R"({"kind":"seek"})")), JsonError);
  EXPECT_THROW(SessionCommand::read(parse(R"({"kind":"seek","seconds":1,"speed":2})")), JsonError);
  // When a key is repeated, the last value wins.
  EXPECT_DOUBLE_EQ(SessionCommand::read(parse(R"({"kind":"seek","seconds":1,"seconds":2})")).seconds, 2.0);
  // A missing range and a null one read alike, as no range. When given, it must have exactly two
  // elements.
  EXPECT_FALSE(SessionCommand::read(parse(R"({"kind":"loop"})")).range);
  EXPECT_FALSE(SessionCommand::read(parse(R"({"kind":"loop","range":null})")).range);
  EXPECT_THROW(SessionCommand::read(parse(R"({"kind":"loop","range":[1]})")), JsonError);
  EXPECT_THROW(SessionCommand::read(parse(R"({"kind":"loop","range":[1,2,3]})")), JsonError);
  EXPECT_THROW(SessionCommand::read(parse(R"({"kind":"videoReady","generation":-1,"ready":true})")), JsonError);
  EXPECT_THROW(SessionCommand::read(parse(R"({"kind":"videoReady","generation":1.5,"ready":true})")), JsonError);
  EXPECT_EQ(SessionCommand::read(parse(R"({"kind":"videoReady","generation":0,"ready":true})")).generation, 0u);
  // The array form lists the kind and then its fields by position. The length must match exactly,
  // so one value too few or too many throws, even for "pause", which takes none.
  EXPECT_DOUBLE_EQ(SessionCommand::read(parse(R"(["seek", 2.5])")).seconds, 2.5);
  EXPECT_THROW(SessionCommand::read(parse(R"(["seek"])")), JsonError);
  EXPECT_THROW(SessionCommand::read(parse(R"(["seek", 1, 2])")), JsonError);
  EXPECT_EQ(SessionCommand::read(parse(R"(["pause"])")).kind, K::Pause);
  EXPECT_THROW(SessionCommand::read(parse(R"(["pause", 1])")), JsonError);
  EXPECT_THROW(SessionCommand::read(parse("3")), JsonError);
  // Unlike "seek", "stopAt" may leave out its seconds, and the text form shows the absence.
  EXPECT_EQ(SessionCommand::read(parse(R"({"kind":"stopAt"})")).text(), "StopAt { seconds: None }");
}

TEST(SessionWire, SnapshotJson) {
  SessionSnapshot s;
  // JSON has no NaN, so an undefined position must come out as null.
  s.position = std::nan("");
  s.effective.sample_rate = 48000;
  const std::string text = to_compact(to_json(s));
  // `rfind` with position 0 can match only at the start, which makes this a prefix check. It pins
  // the order of the first fields as well as their values.
  EXPECT_EQ(text.rfind(R"({"generation":1,"phase":"preparing","position":null,"audibleSeconds":null,)", 0), 0u);
  EXPECT_NE(text.find(R"("startOutcome":null,"error":null,"effective":{)"), std::string::npos);
}

}  // namespace
}  // namespace vm::audio
