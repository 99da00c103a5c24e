/*
 * Runs start_separation with a scripted fake engine process and checks the arguments it receives,
 * the progress events forwarded, the stems left on disk, and how failures and cancels end a run.
 * Each test writes the script first; the engine finds it through an environment variable set in
 * SetUp. The slot is taken for the length of a run, which lets cancel_separation reach it from
 * another thread and refuses a second start, and it has to be empty again afterwards.
 */
#include <gtest/gtest.h>

#include <thread>

#include <signal.h>

#include <cerrno>

#include "engines/local_separation/mod.hpp"
#include "engines/local_separation/run.hpp"
#include "shell/window/window_lifecycle.hpp"
#include "velmaris/host/states.hpp"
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
  // Every script begins by naming the file where the engine records its arguments, so that file's
  // existence also tells whether an engine was started at all.
  void engine(const std::string& lines) { test::write_file(script, "args=" + args_file + "\n" + lines); }
  StartArgs args(std::optional<std::string> pipeline = std::nullopt) {
    return {"p1", "m", "/in/a.wav", "s1", std::move(pipeline)};
  }
  Json start(const StartArgs& a) { return start_separation(e.bus, e.config(), slot, a); }
};

TEST_F(Run, ForwardsProgressLinesWithTheirSevenKeysAndAnswersTheTwoStems) {
  // Of the six out lines only the first and the last become events; surrounding blanks and unknown
  // keys are tolerated, while plain text, an empty line, an array and a percent of 2.5 are
  // dropped. The 1 MiB on stderr is more than a pipe normally buffers, so it must be drained while
  // the engine runs or the engine would block.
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
  // The line had no stage keys, so they are filled with 0, 0 and an empty label, and the extra key
  // is gone.
  EXPECT_EQ(to_compact(events[0]),
            R"({"phase":"sep","chunk":1,"chunkCount":4,"percent":25,"stage":0,"stageCount":0,"stageLabel":""})");
  EXPECT_EQ(events[1]["stageLabel"], "b");
  const std::string argv = test::read_file(args_file);
  EXPECT_EQ(argv, "--model\n" + e.models() + "/m/m.yaml\n--ckpt\n" + e.models() + "/m/m.ckpt\n--in\n/in/a.wav\n--out\n" +
                      stems + "/s1.wav\n--out-vocals\n" + stems + "/s1-vocals.wav\n");
  EXPECT_FALSE(slot.slot);
}

// A 16-bit PCM WAV of `frames` frames, each sample its frame number.
std::string pcm_wav(uint16_t channels, uint32_t rate, uint32_t frames) {
  // Writes the low byte first, as WAV requires: le(22050, 4) gives the bytes 22 56 00 00 in
  // hexadecimal.
  const auto le = [](uint32_t v, int n) {
    std::string o;
    for (int i = 0; i < n; ++i) o += static_cast<char>((v >> (8 * i)) & 0xff);
    return o;
  };
  std::string data;
  // Sample values wrap after 65,535 because only 16 bits are kept.
  for (uint32_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c) data += le(f & 0xffff, 2);
  // The header is 44 bytes and the RIFF size leaves out the first 8, hence 36 plus the data. Mono
  // at 22,050 Hz gives a byte rate of 44,100 and 2 bytes per frame.
  return "RIFF" + le(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) +
         le(rate, 4) + le(rate * channels * 2, 4) + le(channels * 2, 2) + le(16, 2) + "data" +
         le(static_cast<uint32_t>(data.size()), 4) + data;
}

TEST_F(Run, TheEnginesStemsAreWavFilesOfTheInputsLengthRateAndChannels) {
  const std::string in = e.root + "/in.wav";
  // Half a second of mono: 11,025 frames make 22,050 data bytes and a file of 22,094.
  const std::string input = pcm_wav(1, 22050, 11025);
  test::write_file(in, input);
  engine("outputs=1\n");
  StartArgs a = args();
  a.in_wav = in;
  start(a);
  const std::string instrumental = test::read_file(stems + "/s1.wav");
  const std::string vocals = test::read_file(stems + "/s1-vocals.wav");
  EXPECT_EQ(instrumental, input);  // the same header and samples
  ASSERT_EQ(vocals.size(), input.size());
  EXPECT_EQ(vocals.substr(0, 44), input.substr(0, 44));
  // The fake engine's vocals are silence of the same length, after an identical 44-byte header.
  EXPECT_EQ(vocals.substr(44), std::string(input.size() - 44, '\0'));
}

TEST_F(Run, FailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::string script;
    StartArgs args;
    std::string error;
  };
  const std::string mib(1048576, 'e');
  // The whole of stderr ends up in the message, without truncation. Exit code 0 is not enough for
  // success, as the stems must exist too. The last three cases are refused for their ids or a
  // model that is not installed, whatever the script says.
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
    // All the cases share this slot, so one left taken would make the next start answer
    // "separation already running".
    EXPECT_FALSE(slot.slot);
  }
}

TEST_F(Run, PipelinesGetTheirModelPathsAndMissingModelsStopThem) {
  // The extra "keep" key and the step without a model are there to show that what the rewriting
  // does not concern passes through unchanged.
  const Json steps = Json::array({Json{{"op", "separate"}, {"model", "m"}, {"keep", 1}}, Json{{"op", "invert"}}});
  const Json bad = Json::array({Json{{"op", "separate"}, {"model", "m"}}, Json{{"op", "separate"}, {"model", "gone"}}});
  e.publish_catalog(Json::array(), Json::array({Json{{"id", "p"}, {"displayName", "P"}, {"steps", steps}},
                                                Json{{"id", "bad"}, {"displayName", "B"}, {"steps", bad}}}));
  engine("outputs=1\n");
  StartArgs a = args("p");
  // This id would be refused in a run with a single model; with a pipeline it is not looked at.
  a.model_id = "../ignored";
  start(a);
  const std::string argv = test::read_file(args_file);
  const std::string pipeline_file = e.root + "/tmp/velmaris-pipeline-s1.json";
  EXPECT_NE(argv.find("--pipeline\n" + pipeline_file + "\n--in"), std::string::npos);
  // The 19 skips "--pipeline-content" and its line end. The engine records the pipeline file's
  // text after its arguments, because the file itself is deleted by the time start returns.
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
  // Finished and partial stems are both written before the progress line, so seeing that event
  // tells the test that there are files to delete. The sleep of 60 seconds then outlasts the
  // bound, and only a kill can end the run in time.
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

// The engine's workers (a pid each, written by the fake engine) are gone within the bound.
bool ends_within(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (Clock::now() < until) {
    // Signal 0 delivers nothing and only tests whether the process exists; ESRCH means it is gone.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // Killed but not yet reaped by whoever adopted it: it runs no more.
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the process name, which stands in parentheses and may itself
    // contain one. Searching from the end handles this: in "812 (a) b) Z 1" the last parenthesis
    // is found and Z is two places further.
    const auto paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t wait_for_pid_file(const std::string& path) {
  // Waits up to about ten seconds, in 1,000 steps of 10 ms.
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return static_cast<pid_t>(std::stol(test::read_file(path)));
}

TEST_F(Run, ACancelAndClosingTheApplicationEndTheEngineWithTheWorkersItStarted) {
  for (const bool by_exit : {false, true}) {
    SCOPED_TRACE(by_exit ? "closing the application" : "the panel's cancel");
    // Each pass has its own file, so the second cannot pick up the first worker's pid.
    const std::string worker_pid = e.root + (by_exit ? "/worker-exit.pid" : "/worker-cancel.pid");
    engine("worker=" + worker_pid + "\nout={\"phase\":\"sep\",\"chunk\":0,\"chunkCount\":1,\"percent\":1}\nsleep=60000\n");
    host::StateRegistry states;
    shell::manage_lifecycle_state(states);
    manage_local_separation_state(states);
    // The slot comes from the registry and not from the fixture, because end_program is given no
    // slot and has to reach the engine through the registered states.
    auto app_slot = states.try_get<LocalSepChild>();
    std::string err = "unset";
    std::thread t([&] { err = error_of([&] { start_separation(e.bus, e.config(), *app_slot, args()); }); });
    const pid_t worker = wait_for_pid_file(worker_pid);
    // For kill, zero and negative numbers address process groups, so the pid has to be positive
    // before it is used below.
    ASSERT_GT(worker, 0);
    if (by_exit)
      states.try_get<shell::WindowLifecycle>()->end_program();
    else
      cancel_separation(*app_slot, *states.try_get<LocalSepCancel>());
    t.join();
    EXPECT_EQ(err, "canceled");
    // The worker's parent (the engine) is reaped here; the worker itself is adopted by init, and
    // killed with the group: it must not be left sleeping.
    EXPECT_TRUE(ends_within(worker, std::chrono::seconds(5))) << "worker " << worker << " still runs";
    // Cleans up after a failed expectation, so that no worker sleeps on beyond the test.
    if (::kill(worker, 0) == 0) ::kill(worker, SIGKILL);
  }
}

TEST_F(Run, ACancelBeforeTheEngineStartsIsKeptAndASecondStartIsRefused) {
  fakes::RangeFile stalled;
  // The server holds back its whole answer, which keeps the first start inside the catalogue
  // request, before any engine exists. Only a run with a pipeline needs that request, hence
  // args("p") below.
  stalled.stall_before_head = true;
  e.server.serve("/separation/separation-models.json", stalled);
  engine("outputs=1\n");
  std::string err = "unset";
  std::thread t([&] { err = error_of([&] { start(args("p")); }); });
  while (e.server.hits("/separation/separation-models.json") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The slot is already taken at this stage, although there is no process yet.
  EXPECT_EQ(error_of([&] { start(args()); }), "separation already running");
  cancel_separation(slot, cancel);
  e.server.release_stalls();
  t.join();
  EXPECT_EQ(err, "canceled");
  EXPECT_FALSE(fs::exists(args_file));  // never spawned
  EXPECT_FALSE(slot.slot);
}

TEST(SidecarEvents, StrictLinesOnly) {
  // Four keys are enough, and zero is valid for each number.
  EXPECT_TRUE(parse_sidecar_event(R"({"phase":"a","chunk":0,"chunkCount":0,"percent":0})"));
  // In order: percent missing, a negative chunk, percent given twice, text after the object, a
  // null percent, and 4294967296, one more than 32 bits hold.
  for (const char* bad : {R"({"phase":"a","chunk":0,"chunkCount":0})", R"({"phase":"a","chunk":-1,"chunkCount":0,"percent":0})",
                          R"({"phase":"a","chunk":0,"chunkCount":0,"percent":0,"percent":1})",
                          R"({"phase":"a","chunk":0,"chunkCount":0,"percent":0} x)",
                          R"({"phase":"a","chunk":0,"chunkCount":0,"percent":null})",
                          R"({"phase":"a","chunk":0,"chunkCount":0,"percent":4294967296})"})
    EXPECT_FALSE(parse_sidecar_event(bad)) << bad;
}

}  // namespace
}  // namespace vm::local_separation
