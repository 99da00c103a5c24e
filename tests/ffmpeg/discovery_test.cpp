/*
 * Checks how an FFmpeg and FFprobe pair is found, judged and chosen. The first tests write small
 * shell scripts as the executables and probe them singly, then through PATH, the fixed folders and
 * the app data folder. The Readiness tests run the whole decision, which weighs a system pair, an
 * app data pair and a download, and compare the answer with the events and log lines it leaves.
 * The last ones go through the command dispatcher. Configurations point at temporary folders and
 * local servers, and what a test changes in the process, such as environment variables or the quit
 * handler, it puts back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <signal.h>

#include "../fakes/download_server.hpp"
#include "commands_registry.hpp"
#include "engines/ffmpeg/install.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "test_support.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {
namespace {

using test::TempDir;

// Runs real processes, so it covers the banner's way through a pipe as well as the version rule:
// an optional lower-case n, at least two numeric parts, 7.1 or newer, and whatever follows the
// numbers dropped. "n7.1.1-3ubuntu1" thus becomes "7.1.1". The "10.0" row would fail if versions
// were compared as text, where "10" sorts before "7".
TEST(FfmpegDiscovery, VersionTableOnFixtureExecutables) {
  struct Case {
    const char* banner_word;
    std::optional<std::string> version;
  } cases[] = {
      {"6.1.1-3ubuntu5", std::nullopt},  // Ubuntu 24.04's 6.1 is older than 7.1
      {"7.0.2", std::nullopt},
      {"7.1", "7.1"},
      {"8.0", "8.0"},
      {"n7.1.1", "7.1.1"},
      {"n7.1.1-3ubuntu1", "7.1.1"},
      {"7.1.5-static", "7.1.5"},
      {"N-118001-gabc", std::nullopt},  // git build: upper-case N, no leading digit
      {"7", std::nullopt},              // one part only
      {"7.x", std::nullopt},
      {"10.0", "10.0"},
  };
  TempDir tmp;
  int i = 0;
  for (const auto& c : cases) {
    // A folder per case keeps one case's scripts from standing in for another's.
    const std::string dir = tmp.dir("v" + std::to_string(i++));
    test::write_fake_pair(dir, c.banner_word);
    EXPECT_EQ(validate_binary(dir + "/ffmpeg", FfmpegTool::Ffmpeg, std::chrono::seconds(5)), c.version)
        << c.banner_word;
    EXPECT_EQ(validate_binary(dir + "/ffprobe", FfmpegTool::Ffprobe, std::chrono::seconds(5)), c.version)
        << c.banner_word;
  }
}

// Feeds text straight to the parser, which allows bytes and line endings that are awkward to
// produce from a script. 4294967296 is 2^32, one more than a 32-bit unsigned number holds, and
// must give no version.
TEST(FfmpegDiscovery, BannerReading) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  } cases[] = {
      {"ffmpeg version 7.1.1 Copyright", "7.1.1"},
      {"ffprobe version 8.1.1", "8.1.1"},               // either prefix for either tool
      {"ffmpeg version 7.1\r\nconfiguration: x", "7.1"},  // CR ending the first line
      {"ffmpeg version   \xE2\x80\x83 7.2 x", "7.2"},     // Unicode spaces before the word
      {"ffmpeg version ", std::nullopt},
      {"FFmpeg version 7.1", std::nullopt},
      {"x\nffmpeg version 7.1", std::nullopt},  // only the first line counts
      {"ffmpeg version +7.1", std::nullopt},  // not a digit first
      {"ffmpeg version 7.+1", "7.+1"},        // a sign is allowed on the parts themselves
      {"ffmpeg version 4294967296.1", std::nullopt},
      {"ffmpeg version 7.1\xFF-x", std::nullopt},  // U+FFFD inside the minor part
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ffmpeg_version(c.output), c.version) << c.output;
  }
}

TEST(FfmpegDiscovery, FailingOrSilentOrHungExecutablesAreRefused) {
  TempDir tmp;
  // Carries the banner of an accepted version, as does "noexec" below, so a refusal cannot be
  // blamed on the version.
  test::write_file(tmp.sub("fails"), test::fake_tool_script("ffmpeg version 8.1.1", true, 1), 0755);
  // With exec the sleeper takes the shell's place, so ending the candidate ends the sleep and
  // leaves no child behind.
  test::write_file(tmp.sub("hangs"), "#!/bin/sh\nexec sleep 30\n", 0755);
  test::write_file(tmp.sub("noexec"), test::fake_tool_script("ffmpeg version 8.1.1"), 0644);
  EXPECT_EQ(validate_binary(tmp.sub("fails"), FfmpegTool::Ffmpeg, std::chrono::seconds(5)), std::nullopt);
  EXPECT_EQ(validate_binary(tmp.sub("missing"), FfmpegTool::Ffmpeg, std::chrono::seconds(5)), std::nullopt);
  EXPECT_EQ(validate_binary(tmp.sub("noexec"), FfmpegTool::Ffmpeg, std::chrono::seconds(5)), std::nullopt);

  // A hung binary ends the probe at its bound instead of freezing the splash.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(validate_binary(tmp.sub("hangs"), FfmpegTool::Ffmpeg, std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_FALSE(detect_zscale(tmp.sub("hangs"), std::chrono::milliseconds(300)));
  // Two probes of 300 ms need about 0.6 seconds. The limit leaves room for a slow machine yet
  // stays below the script's 30 seconds, so a probe that waited for the exit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(FfmpegDiscovery, ProbesGiveFfmpegNostdinFirstAndEveryChildDevNullInput) {
  TempDir tmp;
  // Records its arguments and what its standard input is.
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nreadlink /proc/$$/fd/0 > \"$0.stdin\"\n"
                             "printf 'ffmpeg version 7.1.2\\n zscale\\n'\n";
  // One script serves both probes: its first line is a version banner and its second names zscale.
  // It writes its records beside itself, under its own path.
  test::write_file(tmp.sub("ffmpeg"), script, 0755);
  test::write_file(tmp.sub("ffprobe"), script, 0755);

  // An assertion, because the record files read next exist only if the script ran.
  ASSERT_EQ(validate_binary(tmp.sub("ffmpeg"), FfmpegTool::Ffmpeg, std::chrono::seconds(5)), "7.1.2");
  EXPECT_EQ(test::read_file(tmp.sub("ffmpeg.args")), "-nostdin\n-version\n");
  EXPECT_EQ(test::read_file(tmp.sub("ffmpeg.stdin")), "/dev/null\n");

  ASSERT_EQ(validate_binary(tmp.sub("ffprobe"), FfmpegTool::Ffprobe, std::chrono::seconds(5)), "7.1.2");
  // FFprobe gets no -nostdin, which is an option of ffmpeg alone.
  EXPECT_EQ(test::read_file(tmp.sub("ffprobe.args")), "-version\n");
  EXPECT_EQ(test::read_file(tmp.sub("ffprobe.stdin")), "/dev/null\n");

  ASSERT_TRUE(detect_zscale(tmp.sub("ffmpeg"), std::chrono::seconds(5)));
  // The script overwrites its record at each run, so this shows the filters probe and not the
  // version probe before it.
  EXPECT_EQ(test::read_file(tmp.sub("ffmpeg.args")), "-nostdin\n-hide_banner\n-filters\n");
}

TEST(FfmpegDiscovery, ZscaleProbeIgnoresExitStatus) {
  TempDir tmp;
  test::write_file(tmp.sub("with"), test::fake_tool_script("ffmpeg version 8.1.1", true, 0, 1), 0755);
  test::write_file(tmp.sub("without"), test::fake_tool_script("ffmpeg version 8.1.1", false), 0755);
  // What decides is whether zscale is in the output. An executable that cannot be started counts
  // as having no zscale, not as an error.
  EXPECT_TRUE(detect_zscale(tmp.sub("with"), std::chrono::seconds(5)));
  EXPECT_FALSE(detect_zscale(tmp.sub("without"), std::chrono::seconds(5)));
  EXPECT_FALSE(detect_zscale(tmp.sub("missing"), std::chrono::seconds(5)));
}

TEST(FfmpegDiscovery, PathSearchSkipsEmptyAndNonExecutableEntries) {
  TempDir tmp;
  const std::string a = tmp.dir("a"), b = tmp.dir("b"), c = tmp.dir("c");
  test::write_file(a + "/ffmpeg", "#!/bin/sh\n", 0644);  // not executable
  test::write_file(b + "/ffmpeg", "#!/bin/sh\n", 0755);
  test::write_file(c + "/ffmpeg", "#!/bin/sh\n", 0755);
  // A folder named ffmpeg must not pass for the executable, even though folders usually carry the
  // execute bit.
  std::filesystem::create_directories(a + "/dironly/ffmpeg");

  // The search passes two empty entries, the folder that holds a directory of that name, the
  // non-executable file and another empty entry, then stops at b. The copy in c is there to show
  // that the first match wins.
  EXPECT_EQ(which_in_path("ffmpeg", "::" + a + "/dironly:" + a + "::" + b + ":" + c), b + "/ffmpeg");
  EXPECT_EQ(which_in_path("ffmpeg", a), std::nullopt);
  EXPECT_EQ(which_in_path("ffmpeg", std::string()), std::nullopt);
  // An unset PATH behaves like an empty one.
  EXPECT_EQ(which_in_path("ffmpeg", std::nullopt), std::nullopt);
}

// The two tools are looked up independently, so the halves of a pair may lie in different places.
TEST(FfmpegDiscovery, SystemPairMayComeFromPathAndAFixedFolder) {
  TempDir tmp;
  const std::string onpath = tmp.dir("onpath"), fixed = tmp.dir("usr-local-bin");
  test::write_file(onpath + "/ffmpeg", test::fake_tool_script("ffmpeg version 7.1.1"), 0755);
  test::write_file(fixed + "/ffprobe", test::fake_tool_script("ffprobe version 7.1.1"), 0755);

  auto config = test::isolated_config(tmp.sub("data"));
  config.path_env = onpath;
  // The first folder does not exist, and the search has to go on to the second.
  config.fixed_dirs = {tmp.sub("nothing-here"), fixed};
  const auto pair = check_path_for_ffmpeg(config);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->ffmpeg, onpath + "/ffmpeg");
  EXPECT_EQ(pair->ffprobe, fixed + "/ffprobe");
  EXPECT_EQ(pair->version, "7.1.1");
  EXPECT_EQ(pair->source, FfmpegSource::System);
  EXPECT_TRUE(pair->has_zscale);
}

TEST(FfmpegDiscovery, FixedFolderWithOnlyAnOldPairIsRefused) {
  TempDir tmp;
  const std::string old = tmp.dir("old");
  test::write_fake_pair(old, "5.1.6-0+deb12u1");
  auto config = test::isolated_config(tmp.sub("data"));
  config.fixed_dirs = {old};
  // Being found is not enough: 5.1.6 is below 7.1, so there is no pair at all.
  EXPECT_EQ(check_path_for_ffmpeg(config), std::nullopt);

  // A regular file in a fixed folder is taken without the execute-bit test, then refused by the
  // version check when it cannot run.
  const std::string noexec = tmp.dir("noexec");
  test::write_fake_pair(noexec, "7.1.1", true, 0644);
  config.fixed_dirs = {noexec};
  EXPECT_EQ(check_path_for_ffmpeg(config), std::nullopt);

  // An old FFprobe spoils a good FFmpeg.
  const std::string mixed = tmp.dir("mixed");
  test::write_file(mixed + "/ffmpeg", test::fake_tool_script("ffmpeg version 7.1.1"), 0755);
  // The banner is well formed, so it is the version 6.0 that refuses the pair.
  test::write_file(mixed + "/ffprobe", test::fake_tool_script("ffprobe version 6.0"), 0755);
  config.fixed_dirs = {mixed};
  EXPECT_EQ(check_path_for_ffmpeg(config), std::nullopt);
}

TEST(FfmpegDiscovery, ProbesEndWithTheCandidateAndKeepOnlyTheirCap) {
  TempDir tmp;
  // A candidate that leaves a background process holding its output is still read as soon as
  // it has exited, and what it left is ended with it. The bound is far shorter than the
  // background process: a probe that waited for the output's end would reach it (the version
  // probe then answers nothing), however loaded the machine.
  const auto bound = std::chrono::seconds(60);
  const std::string pid_file = tmp.sub("bg.pid");
  // The background sleep inherits the script's standard output and keeps the pipe open for 600
  // seconds, ten times the bound. The script itself exits at once and answers either probe
  // according to its arguments.
  test::write_file(tmp.sub("forks"),
                   "#!/bin/sh\nsleep 600 & echo $! > " + pid_file +
                       "\ncase \"$*\" in *-version*) echo 'ffmpeg version 8.1.1';; *) echo ' zscale';; esac\n",
                   0755);
  EXPECT_EQ(validate_binary(tmp.sub("forks"), FfmpegTool::Ffmpeg, bound), "8.1.1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(detect_zscale(tmp.sub("forks"), bound));  // keeps what was read even at its bound
  EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
  // Both probes ran the script and each run rewrote the file, so this is the process left by the
  // zscale probe.
  const pid_t bg = std::stoi(test::read_file(pid_file));
  bool gone = false;
  for (const auto deadline = std::chrono::steady_clock::now() + bound; !gone;) {
    // Signal 0 delivers nothing and just tests whether the process exists. A zombie still counts
    // as existing until its parent reaps it, so its state is looked up below.
    gone = ::kill(bg, 0) != 0;
    if (!gone) {
      const std::string stat = test::read_file("/proc/" + std::to_string(bg) + "/stat");
      // The command name stands in parentheses and may itself contain a parenthesis, hence the
      // search from the end. In "123 (sleep) Z 1" the last one is at 10 and the state letter at
      // 12.
      const auto close = stat.rfind(')');
      gone = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    }
    if (gone || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Keeps a failed run from leaving a ten-minute process on the machine.
  if (!gone) ::kill(bg, SIGKILL);
  EXPECT_TRUE(gone);

  // A candidate that prints without end costs at most the cap, then its bound (ended there, a
  // version probe answers nothing; the filters probe keeps what the cap kept). Three seconds
  // leave a loaded machine the time to start the script and print a first line.
  test::write_file(tmp.sub("chatty"), "#!/bin/sh\necho 'ffmpeg version 8.1.1'\nexec yes zscale\n", 0755);
  EXPECT_EQ(validate_binary(tmp.sub("chatty"), FfmpegTool::Ffmpeg, std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_TRUE(detect_zscale(tmp.sub("chatty"), std::chrono::seconds(3)));
  // Pins the caps at 65536 and 1048576 bytes; the filter list gets the larger one.
  EXPECT_EQ(kVersionProbeCap, 64u * 1024);
  EXPECT_EQ(kFiltersProbeCap, 1024u * 1024);
}

TEST(FfmpegDiscovery, NoHomeMeansNoDataFolderRatherThanTheRoot) {
  // Puts the variables back when the test ends, also by an exception. The environment belongs to
  // the whole process, so later tests would otherwise run without HOME. A variable that was not
  // set before stays unset.
  struct Env {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void unset(const char* name) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    ~Env() {
      for (const auto& [k, v] : saved)
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
    }
  } env;
  env.unset("HOME");
  env.unset("XDG_DATA_HOME");
  fakes::FakeDownloadServer server;
  // Has to come after the two unsets, since the default configuration takes its folder from the
  // environment.
  FfmpegSetupConfig config = default_ffmpeg_setup_config();
  EXPECT_EQ(config.app_data_dir, "");
  // Caught by hand rather than with EXPECT_THROW so that the message can be compared.
  try {
    appdata_ffmpeg_dir(config);
    ADD_FAILURE() << "a data folder without HOME";
  } catch (const FfmpegError& e) {
    EXPECT_STREQ(e.what(), "app_data_dir: unknown path");
  }
  // Asking for the folder throws, but looking for a pair in it simply finds none, so a search can
  // go on to its next source.
  EXPECT_EQ(check_appdata_for_ffmpeg(config), std::nullopt);
  config.download_origin = server.origin();
  host::EventBus bus;
  try {
    download_ffmpeg(bus, config);
    ADD_FAILURE() << "installed without a data folder";
  } catch (const FfmpegError& e) {
    EXPECT_STREQ(e.what(), "app_data_dir: unknown path");
  }
  // The origin points at this server, so zero hits show that the install gave up before sending a
  // request.
  EXPECT_EQ(server.hits(kFfmpegArchivePath), 0u);
}

TEST(FfmpegDiscovery, AppDataPairNeedsNoExecuteBitTestButMustRun) {
  TempDir tmp;
  auto config = test::isolated_config(tmp.path());
  EXPECT_EQ(appdata_ffmpeg_dir(config), tmp.path() + "/runtime/bin/ffmpeg");
  // Nothing has been written there yet: a missing folder is no pair, not an error.
  EXPECT_EQ(check_appdata_for_ffmpeg(config), std::nullopt);

  test::write_fake_pair(appdata_ffmpeg_dir(config), "8.1.1", false);
  const auto pair = check_appdata_for_ffmpeg(config);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->source, FfmpegSource::AppData);
  EXPECT_EQ(pair->version, "8.1.1");
  // Lacking zscale does not disqualify the pair here; it is reported and left to the readiness
  // decision.
  EXPECT_FALSE(pair->has_zscale);

  config.app_data_dir = "";
  EXPECT_EQ(check_appdata_for_ffmpeg(config), std::nullopt);
  EXPECT_THROW(appdata_ffmpeg_dir(config), FfmpegError);
}

// ---------------------------------------------------------------------------------------------
// The readiness decision

struct Readiness : ::testing::Test {
  // Members are built in the order they are declared, and config takes its folder from tmp, so tmp
  // must stay above it.
  TempDir tmp;
  host::EventBus bus;
  FfmpegState state;
  FfmpegSetupConfig config = test::isolated_config(tmp.sub("data"));
};

TEST_F(Readiness, SystemPairWithZscaleIsChosenWithoutCheckingAppData) {
  test::write_fake_pair(tmp.dir("sys"), "7.1.5");
  // Newer than the system pair, yet it must lose: a system pair with zscale ends the decision at
  // the first step. The single checking_path phase proves that this one was not looked at.
  test::write_fake_pair(appdata_ffmpeg_dir(config), "8.1.1");
  config.path_env = tmp.sub("sys");
  test::EventRecorder events(bus);

  EXPECT_EQ(to_compact(ffmpeg_ensure_ready(bus, state, config)), R"({"version":"7.1.5","source":"system"})");
  EXPECT_EQ(events.phases(), std::vector<std::string>{"checking_path"});
  // The byte counts are present as null in a phase that downloads nothing.
  EXPECT_EQ(to_compact(events.events()[0].payload), R"({"phase":"checking_path","bytes":null,"total":null})");
  EXPECT_EQ(state.ffmpeg_path(), tmp.sub("sys") + "/ffmpeg");
  EXPECT_TRUE(state.has_zscale());
}

// Neither pair has zscale. The system pair is passed over for that, while the app data pair is
// accepted as it is, so the two sources are not held to the same rule.
TEST_F(Readiness, AppDataPairWithoutZscaleIsChosenAndNothingIsDownloaded) {
  fakes::FakeDownloadServer server;
  config.download_origin = server.origin();
  test::write_fake_pair(tmp.dir("sys"), "7.1.5", false);  // system pair lacks zscale
  test::write_fake_pair(appdata_ffmpeg_dir(config), "8.1.1", false);
  config.path_env = tmp.sub("sys");
  test::EventRecorder events(bus);

  EXPECT_EQ(to_compact(ffmpeg_ensure_ready(bus, state, config)), R"({"version":"8.1.1","source":"appdata"})");
  EXPECT_EQ(events.phases(), (std::vector<std::string>{"checking_path", "checking_appdata"}));
  // The origin was set to this server so that a download would be counted here.
  EXPECT_EQ(server.hits("/ffmpeg/ffmpeg-8.1.1-linux-x64.zip"), 0u);
  EXPECT_FALSE(state.has_zscale());
}

// The system pair without zscale is the last resort: it is remembered while app data and the
// download are tried, and used when both fail. The failed request adds no phase to the events.
TEST_F(Readiness, FailedDownloadFallsBackToSystemPairWithoutZscale) {
  test::write_fake_pair(tmp.dir("sys"), "7.1.3", false);
  config.path_env = tmp.sub("sys");
  test::LogCapture logs;
  test::EventRecorder events(bus);

  EXPECT_EQ(to_compact(ffmpeg_ensure_ready(bus, state, config)), R"({"version":"7.1.3","source":"system"})");
  EXPECT_EQ(events.phases(), (std::vector<std::string>{"checking_path", "checking_appdata"}));
  bool warned = false;
  // Matches the beginning and the end of the message, since the transport error in between can
  // vary.
  for (const auto& m : logs.messages())
    if (m.rfind("[ffmpeg] téléchargement du build avec zscale échoué (HTTP get failed: ", 0) == 0 &&
        m.find("); repli sur le ffmpeg système sans zscale (sources HDR délavées)") != std::string::npos)
      warned = true;
  EXPECT_TRUE(warned);
  EXPECT_FALSE(state.has_zscale());
}

// The lines of a captured stream that start with `prefix` (the tag opens its line).
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    // A last line without a line feed is kept too: for "a\nab\nb" and the prefix "a" the result is
    // "a" and "ab".
    const std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

TEST_F(Readiness, NoPairAtAllFailsWithTheDownloadErrorAndCanBeRetried) {
  test::EventRecorder events(bus);
  ::testing::internal::CaptureStderr();
  try {
    ffmpeg_ensure_ready(bus, state, config);
    ADD_FAILURE() << "answered without any FFmpeg";
  } catch (const FfmpegError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("HTTP get failed: ", 0), 0u) << e.what();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A failure leaves the state unset, which is what lets the next call decide afresh instead of
  // answering from memory.
  EXPECT_THROW(state.snapshot(), FfmpegError);
  const auto failed = lines_starting(err, "[splash-boot] ffmpeg_ensure_ready failed in ");
  ASSERT_EQ(failed.size(), 1u) << err;
  EXPECT_NE(failed[0].find(": HTTP get failed: "), std::string::npos) << failed[0];

  // The retry runs the whole decision again.
  test::write_fake_pair(tmp.dir("sys"), "7.1.5");
  config.path_env = tmp.sub("sys");
  EXPECT_EQ(ffmpeg_ensure_ready(bus, state, config)["source"], "system");
  // The recorder spans both calls. The retry adds a single checking_path, because the pair now on
  // the path has zscale and ends the decision there.
  EXPECT_EQ(events.phases(), (std::vector<std::string>{"checking_path", "checking_appdata", "checking_path"}));
}

TEST_F(Readiness, SecondCallAnswersAtOnceWithoutEvents) {
  test::write_fake_pair(tmp.dir("sys"), "7.1.5");
  config.path_env = tmp.sub("sys");
  ::testing::internal::CaptureStdout();
  const Json first = ffmpeg_ensure_ready(bus, state, config);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Printed straight to standard output, the tag at the start of each line.
  EXPECT_EQ(lines_starting(out, "[splash-boot] ffmpeg_ensure_ready entered"),
            std::vector<std::string>{"[splash-boot] ffmpeg_ensure_ready entered"});
  const auto ok = lines_starting(out, "[splash-boot] ffmpeg_ensure_ready ok in ");
  ASSERT_EQ(ok.size(), 1u) << out;
  EXPECT_NE(ok[0].find(" (source System, version 7.1.5)"), std::string::npos) << ok[0];

  // With the pair gone, a second search could not give the same answer, so equality below means it
  // came from the state.
  std::filesystem::remove_all(tmp.sub("sys"));  // nothing is looked at again
  // Created after the first call so that it holds just the events of the second.
  test::EventRecorder events(bus);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ffmpeg_ensure_ready(bus, state, config), first);
  const std::string again = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(lines_starting(again, "[splash-boot] "),
            (std::vector<std::string>{"[splash-boot] ffmpeg_ensure_ready entered",
                                      "[splash-boot] ffmpeg_ensure_ready already initialized"}));
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST(FfmpegCommands, RegisteredWithTheirModesAndQuitAppUsesStatusOne) {
  host::AppContext app;
  manage_ffmpeg_state(app.states());
  register_ffmpeg_commands(app.commands());
  ASSERT_NE(app.commands().find("ffmpeg_ensure_ready"), nullptr);
  EXPECT_EQ(app.commands().find("ffmpeg_ensure_ready")->mode, host::Mode::Async);
  ASSERT_NE(app.commands().find("quit_app"), nullptr);
  EXPECT_EQ(app.commands().find("quit_app")->mode, host::Mode::Sync);
  EXPECT_NE(app.states().try_get<FfmpegState>(), nullptr);

  std::optional<int> status;
  // Replaces the process exit, which would otherwise end the test run.
  set_quit_app_handler([&](int s) { status = s; });
  std::optional<host::Answer> answer;
  host::dispatch(app, "quit_app", Json::object(), {}, "splashscreen", [&](host::Answer a) { answer = a; });
  // The handler refers to the local status and outlives this test unless it is removed.
  set_quit_app_handler(nullptr);
  // Checked without waiting: a Sync command has run by the time dispatch returns.
  EXPECT_EQ(status, 1);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
}

TEST(FfmpegCommands, ReadinessDoesNotHoldACommandWorkerDuringTheDownload) {
  // One command worker: while the readiness command downloads, other commands still run.
  TempDir tmp;
  fakes::FakeDownloadServer server;
  fakes::FakeFile slow;
  // 4 MiB, of which 1000 bytes are sent before the stall, so the download is sure to be still
  // under way when the ping is sent.
  slow.body = std::string(4 << 20, 'z');
  slow.stall = fakes::FakeFile::Stall::AfterBytes;
  slow.stall_after = 1000;
  server.serve(kFfmpegArchivePath, slow);
  FfmpegSetupConfig config = test::isolated_config(tmp.sub("data"));
  config.download_origin = server.origin();
  // Ends the stalled transfer after about 2 seconds, which in turn lets the readiness command
  // answer.
  config.low_speed_time = std::chrono::seconds(2);

  host::AppContext app(1, 2);
  manage_ffmpeg_state(app.states());
  register_ffmpeg_commands(app.commands(), [config] { return config; });
  app.commands().add_async("ping", [](host::Invocation&) -> Json { return "pong"; });

  // A promise accepts one value and throws on a second, so this also relies on the command
  // answering once.
  std::promise<host::Answer> ready;
  host::dispatch(app, "ffmpeg_ensure_ready", Json::object(), {}, "splashscreen",
                 [&](host::Answer a) { ready.set_value(std::move(a)); });
  // Waits up to 5 seconds for the request to arrive. A ping sent before the download began would
  // prove nothing.
  for (int i = 0; i < 500 && server.hits(kFfmpegArchivePath) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.hits(kFfmpegArchivePath), 1u);

  std::promise<host::Answer> pong;
  host::dispatch(app, "ping", Json::object(), {}, "main", [&](host::Answer a) { pong.set_value(std::move(a)); });
  auto pong_answer = pong.get_future();
  // One second is shorter than the 2-second stall limit, so a ping that had to wait for the
  // download to fail would miss it.
  ASSERT_EQ(pong_answer.wait_for(std::chrono::seconds(1)), std::future_status::ready)
      << "a command waited behind the download";
  EXPECT_EQ(pong_answer.get().value, "pong");

  auto ready_answer = ready.get_future();
  ASSERT_EQ(ready_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const host::Answer a = ready_answer.get();
  EXPECT_FALSE(a.ok);
  // This prefix, unlike "HTTP get failed: ", marks a failure while reading the body, so the
  // request itself had succeeded.
  EXPECT_EQ(a.value.get<std::string>().rfind("download chunk: ", 0), 0u) << a.value;
}

TEST(FfmpegCommandsDeathTest, HeadlessQuitAppExitsWithStatusOne) {
  // Runs the death test in a freshly started copy of the binary instead of a plain fork, which
  // matters because earlier tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No quit handler is set here, so quit_app() ends the process itself. The empty pattern accepts
  // whatever is on standard error.
  EXPECT_EXIT(quit_app(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vm
