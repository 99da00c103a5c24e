#include <gtest/gtest.h>

#include <thread>

#include "local_separation/run.hpp"
#include "support.hpp"

namespace vm::local_separation {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// A raised flag is read every 100 ms; without that poll a stalled transfer or a sleeping engine
// would only end after its 30-s or 60-s wait. The bound proves the poll without depending on how
// busy the machine is.
constexpr auto kFlagRead = std::chrono::seconds(5);
using test::Engines;
using test::error_of;

struct Run : ::testing::Test {
  Engines e;
  LocalSepChild slot;
  LocalSepCancel cancel;
  std::string script = e.root + "/script.txt";
  std::string args_file = e.root + "/args.txt";
  std::string stems = e.data() + "/media/stems/p1";

  void SetUp() override {
    e.install_fake_runtime();
    e.install_model("m", "1");
    ::setenv("VELMARIS_FAKE_SEPARATOR", script.c_str(), 1);
  }
  void engine(const std::string& lines) { test::write_file(script, "args=" + args_file + "\n" + lines); }
  StartArgs args(std::optional<std::string> pipeline = std::nullopt) {
    return {"p1", "m", "/in/a.wav", "s1", std::move(pipeline)};
  }
  Json start(const StartArgs& a) { return start_separation(e.bus, e.config(), slot, a); }
};

TEST_F(Run, ForwardsProgressLinesWithTheirSevenKeysAndAnswersTheTwoStems) {
  engine(
      "out=  {\"phase\":\"sep\",\"chunk\":1,\"chunkCount\":4,\"percent\":25,\"extra\":true}  \n"
      "out=plain text\nout=\nout=[1,2]\nout={\"phase\":\"sep\",\"chunk\":1,\"chunkCount\":4,\"percent\":2.5}\n"
      "out={\"phase\":\"mix\",\"chunk\":2,\"chunkCount\":4,\"percent\":50,\"stage\":2,\"stageCount\":3,\"stageLabel\":\"b\"}\n"
      "err=1048576\noutputs=1\nexit=0\n");
  const Json out = start(args());
  EXPECT_EQ(to_compact(out),
            to_compact(Json{{"instrumental", stems + "/s1.wav"}, {"vocals", stems + "/s1-vocals.wav"}}));
  const auto events = e.log.named(kProgressEvent);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(to_compact(events[0]),
            R"({"phase":"sep","chunk":1,"chunkCount":4,"percent":25,"stage":0,"stageCount":0,"stageLabel":""})");
  EXPECT_EQ(events[1]["stageLabel"], "b");
  const std::string argv = test::read_file(args_file);
  EXPECT_EQ(argv, "--model\n" + e.models() + "/m/m.yaml\n--ckpt\n" + e.models() + "/m/m.ckpt\n--in\n/in/a.wav\n--out\n" +
                      stems + "/s1.wav\n--out-vocals\n" + stems + "/s1-vocals.wav\n");
  EXPECT_FALSE(slot.slot);
}

TEST_F(Run, FailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::string script;
    StartArgs args;
    std::string error;
  };
  const std::string mib(1048576, 'e');
  const Case cases[] = {
      {"1 MiB of stderr then exit 1", "err=1048576\nexit=1\n", args(), "sidecar failed: " + mib},
      {"exit 1, nothing said", "exit=1\n", args(), "sidecar failed: "},
      {"exit 0 without outputs", "exit=0\n", args(), "sidecar failed: outputs missing"},
      {"bad stem id", "", {"p1", "m", "/in", "../x", std::nullopt}, "invalid id: ../x"},
      {"model missing", "", {"p1", "nope", "/in", "s", std::nullopt}, "model not installed (run ensure_model first)"},
      {"bad project", "", {"a/b", "m", "/in", "s", std::nullopt}, "invalid project_id: a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine(c.script);
    EXPECT_EQ(error_of([&] { start(c.args); }), c.error);
    EXPECT_FALSE(slot.slot);
  }
}

TEST_F(Run, PipelinesGetTheirModelPathsAndMissingModelsStopThem) {
  const Json steps = Json::array({Json{{"op", "separate"}, {"model", "m"}, {"keep", 1}}, Json{{"op", "invert"}}});
  const Json bad = Json::array({Json{{"op", "separate"}, {"model", "m"}}, Json{{"op", "separate"}, {"model", "gone"}}});
  e.publish_catalog(Json::array(), Json::array({Json{{"id", "p"}, {"displayName", "P"}, {"steps", steps}},
                                                Json{{"id", "bad"}, {"displayName", "B"}, {"steps", bad}}}));
  engine("outputs=1\n");
  StartArgs a = args("p");
  a.model_id = "../ignored";
  start(a);
  const std::string argv = test::read_file(args_file);
  const std::string pipeline_file = e.root + "/tmp/velmaris-pipeline-s1.json";
  EXPECT_NE(argv.find("--pipeline\n" + pipeline_file + "\n--in"), std::string::npos);
  const std::string content = argv.substr(argv.find("--pipeline-content\n") + 19);
  const Json doc = Json::parse(content);
  EXPECT_EQ(doc["steps"][0]["yaml"], e.models() + "/m/m.yaml");
  EXPECT_EQ(doc["steps"][0]["keep"], 1);
  EXPECT_FALSE(doc["steps"][0].contains("model"));
  EXPECT_EQ(to_compact(doc["steps"][1]), R"({"op":"invert"})");
  EXPECT_FALSE(fs::exists(pipeline_file));

  EXPECT_EQ(error_of([&] { start(args("bad")); }), "model not installed: gone");
  EXPECT_EQ(error_of([&] { start(args("none")); }), "pipeline not found: none");
}

TEST_F(Run, CancelKillsTheEngineAtOnceAndDeletesItsOutputs) {
  engine("outputs=1\noutputs=part\nout={\"phase\":\"sep\",\"chunk\":0,\"chunkCount\":1,\"percent\":1}\nsleep=60000\n");
  std::string err = "unset";
  std::thread t([&] { err = error_of([&] { start(args()); }); });
  while (e.log.named(kProgressEvent).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto raised = Clock::now();
  cancel_separation(slot, cancel);
  t.join();
  EXPECT_LT(Clock::now() - raised, kFlagRead);
  EXPECT_EQ(err, "canceled");
  for (const char* name : {"s1.wav", "s1.wav.part", "s1-vocals.wav", "s1-vocals.wav.part"})
    EXPECT_FALSE(fs::exists(stems + "/" + name)) << name;
  // The raised flag does not touch the next run.
  engine("outputs=1\n");
  EXPECT_NO_THROW(start(args()));
}

TEST_F(Run, ACancelBeforeTheEngineStartsIsKeptAndASecondStartIsRefused) {
  fakes::RangeFile stalled;
  stalled.stall_before_head = true;
  e.server.serve("/separation/separation-models.json", stalled);
  engine("outputs=1\n");
  std::string err = "unset";
  std::thread t([&] { err = error_of([&] { start(args("p")); }); });
  while (e.server.hits("/separation/separation-models.json") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(error_of([&] { start(args()); }), "separation already running");
  cancel_separation(slot, cancel);
  e.server.release_stalls();
  t.join();
  EXPECT_EQ(err, "canceled");
  EXPECT_FALSE(fs::exists(args_file));  // never spawned
  EXPECT_FALSE(slot.slot);
}

TEST(SidecarEvents, StrictLinesOnly) {
  EXPECT_TRUE(parse_sidecar_event(R"({"phase":"a","chunk":0,"chunkCount":0,"percent":0})"));
  for (const char* bad : {R"({"phase":"a","chunk":0,"chunkCount":0})", R"({"phase":"a","chunk":-1,"chunkCount":0,"percent":0})",
                          R"({"phase":"a","chunk":0,"chunkCount":0,"percent":0,"percent":1})",
                          R"({"phase":"a","chunk":0,"chunkCount":0,"percent":0} x)",
                          R"({"phase":"a","chunk":0,"chunkCount":0,"percent":null})",
                          R"({"phase":"a","chunk":0,"chunkCount":0,"percent":4294967296})"})
    EXPECT_FALSE(parse_sidecar_event(bad)) << bad;
}

}  // namespace
}  // namespace vm::local_separation
