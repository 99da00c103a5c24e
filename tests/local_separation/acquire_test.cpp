/*
 * Drives ensure_assets against a local HTTP server holding manifests, a runtime archive and model
 * files, then checks the files on disk, the requests made and the events emitted. The fixture owns
 * the cancel, pause and running flags and passes them by reference, so a test can raise one while
 * a call runs on another thread. Paced files keep transfers open long enough for overlap, pausing
 * and failure order to be observed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engines/local_separation/acquire.hpp"
#include "engines/local_separation/runtime.hpp"
#include "support.hpp"

namespace vm::local_separation {
namespace {

namespace fs = std::filesystem;
using test::Engines;
using test::error_of;

struct Acquire : ::testing::Test {
  Engines e;
  LocalSepCancel cancel;
  LocalSepPause pause;
  LocalSepAcquisition running;
  // Declared after the three objects it refers to, since members are initialised in declaration
  // order.
  AcquireFlags flags{cancel, pause, running};

  void run(const std::vector<std::string>& ids) { ensure_assets(e.bus, e.config(), flags, ids); }
  // Collapses consecutive repeats, so downloading, downloading, verifying gives two entries; a
  // return to an earlier phase would still show as a new one.
  std::vector<std::string> phases(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& ev : e.log.named(kAcquireEvent))
      if (ev["id"] == id && (out.empty() || out.back() != ev["phase"])) out.push_back(ev["phase"]);
    return out;
  }
};

TEST_F(Acquire, TheRuntimeAndFiveModelsThreeAtATimeWithResumedFiles) {
  fakes::RangeFile slow;
  slow.piece = 16'384;
  // A 200,000-byte checkpoint is 13 pieces, so at 20 ms each it lasts about a quarter of a second,
  // enough for the downloads to overlap.
  slow.pace = std::chrono::milliseconds(20);
  e.publish_runtime(test::runtime_entries(), kRuntimeVersion, slow);
  Json models = Json::array();
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back("m" + std::to_string(i));
    // Each body has its own length and letter, so files swapped between two models would fail the
    // comparison below.
    models.push_back(e.model(ids.back(), "1", std::string(200'000 + i, static_cast<char>('a' + i)), slow));
  }
  e.publish_catalog(models);
  // An earlier attempt left part of m2's checkpoint.
  test::write_file(e.models() + "/m2/m2.ckpt.dl.part", std::string(50'000, 'c'));
  run(ids);
  EXPECT_EQ(e.server.max_concurrent(), 3u);
  EXPECT_TRUE(runtime_exe_path());
  for (int i = 0; i < 5; ++i) {
    const std::string dir = e.models() + "/" + ids[i];
    EXPECT_EQ(test::read_file(dir + "/" + ids[i] + ".ckpt"), std::string(200'000 + i, static_cast<char>('a' + i)));
    EXPECT_EQ(test::read_file(dir + "/.version"), "1");
    EXPECT_EQ(phases(ids[i]), (std::vector<std::string>{"pending", "downloading", "verifying", "done"}));
  }
  EXPECT_EQ(phases("runtime"), (std::vector<std::string>{"pending", "downloading", "verifying", "installing", "done"}));
  bool resumed = false;
  // The partial file covers offsets 0 to 49,999, so a resumed request starts at 50000. Its bytes
  // match the served body, which lets the completed file pass its hash.
  for (const auto& r : e.server.requests())
    if (r.path == "/files/m2/m2.ckpt") resumed = r.range == std::optional<std::string>("bytes=50000-");
  EXPECT_TRUE(resumed);
  for (const auto& ev : e.log.named(kAcquireEvent)) EXPECT_LE(ev["percent"].get<uint32_t>(), 100u);

  // Everything installed: one "done" per item and no download.
  const auto before = e.server.requests().size();
  // Emptied so that the count covers the second run alone: one runtime plus five models makes 6.
  e.log.events.clear();
  run(ids);
  EXPECT_EQ(e.log.named(kAcquireEvent).size(), 6u);
  EXPECT_EQ(e.server.requests().size(), before + 2);  // the two manifests only
}

TEST_F(Acquire, AnswersTheFirstFailureInListOrderNotInTime) {
  e.install_fake_runtime();
  e.publish_runtime(test::runtime_entries(), kRuntimeVersion);
  fakes::RangeFile slow;
  slow.piece = 8'192;
  slow.pace = std::chrono::milliseconds(20);
  Json a = e.model("a", "1", "A");
  Json b = e.model("b", "1", std::string(100'000, 'b'), slow);  // fails late
  Json c = e.model("c", "1", "C");                               // fails at once
  // Two different wrong digests, so the error text tells which model's failure was answered.
  b["files"]["ckpt"]["sha256"] = std::string(64, 'b');
  c["files"]["ckpt"]["sha256"] = std::string(64, 'c');
  e.publish_catalog(Json::array({a, b, c}));
  const auto err = error_of([&] { run({"a", "b", "c"}); });
  // c fails first in time but b comes first in the list, so the prefix bbbb proves the order.
  EXPECT_EQ(err.rfind("SHA256 mismatch: expected bbbb", 0), 0u) << err;
  EXPECT_EQ(phases("a").back(), "done");
  EXPECT_EQ(phases("c").back(), "error");
  EXPECT_FALSE(fs::exists(e.models() + "/b/.version"));
}

TEST_F(Acquire, RefusesUnknownModelsOtherVersionsAndASecondCall) {
  e.publish_runtime(test::runtime_entries(), "torch3");
  e.publish_catalog(Json::array({e.model("a", "1", "A")}));
  EXPECT_EQ(error_of([&] { run({"a"}); }), "runtime version torch3 != expected torch2.9-msst-c0197a0b-mps1");
  e.publish_runtime(test::runtime_entries(), kRuntimeVersion);
  EXPECT_EQ(error_of([&] { run({"a", "zz"}); }), "model not in manifest: zz");
  // Both refusals come before the first event, even for "a", which the catalogue does hold.
  EXPECT_TRUE(e.log.named(kAcquireEvent).empty());
  running.running = true;
  EXPECT_EQ(error_of([&] { run({"a"}); }), "acquisition already running");
}

TEST_F(Acquire, PauseHoldsAndCancelEndsEveryItem) {
  fakes::RangeFile slow;
  slow.piece = 4'096;
  slow.pace = std::chrono::milliseconds(10);
  e.publish_runtime(test::runtime_entries(std::string(400'000, 'r')), kRuntimeVersion, slow);
  Json models = Json::array();
  for (const char* id : {"a", "b", "c", "d"}) models.push_back(e.model(id, "1", std::string(400'000, 'x'), slow));
  e.publish_catalog(models);
  std::string err = "unset";
  std::thread t([&] { err = error_of([&] { run({"a", "b", "c", "d"}); }); });
  while (!fs::exists(e.version_dir() + "/runtime.dl.tmp.part")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pause.flag = true;
  // The first wait lets pieces already in flight land; the second one measures that the size no
  // longer grows.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const auto held = fs::file_size(e.version_dir() + "/runtime.dl.tmp.part");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(fs::file_size(e.version_dir() + "/runtime.dl.tmp.part"), held);
  EXPECT_TRUE(phases("d") == std::vector<std::string>{"pending"});  // no waiting item starts meanwhile
  // Pause is still set here, so the cancel has to get through to paused transfers or the join
  // would not return.
  cancel.flag = true;
  t.join();
  EXPECT_EQ(err, "canceled");
  for (const char* id : {"runtime", "a", "b", "c", "d"}) EXPECT_EQ(phases(id).back(), "error") << id;
}

}  // namespace
}  // namespace vm::local_separation
