#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "../fakes/download_server.hpp"
#include "commands_registry.hpp"
#include "ffmpeg/setup.hpp"
#include "test_support.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {
namespace {

using test::TempDir;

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
    const std::string dir = tmp.dir("v" + std::to_string(i++));
    test::write_fake_pair(dir, c.banner_word);
    EXPECT_EQ(validate_binary(dir + "/ffmpeg", FfmpegTool::Ffmpeg, std::chrono::seconds(5)), c.version)
        << c.banner_word;
    EXPECT_EQ(validate_binary(dir + "/ffprobe", FfmpegTool::Ffprobe, std::chrono::seconds(5)), c.version)
        << c.banner_word;
  }
}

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
  test::write_file(tmp.sub("fails"), test::fake_tool_script("ffmpeg version 8.1.1", true, 1), 0755);
  test::write_file(tmp.sub("hangs"), "#!/bin/sh\nexec sleep 30\n", 0755);
  test::write_file(tmp.sub("noexec"), test::fake_tool_script("ffmpeg version 8.1.1"), 0644);
  EXPECT_EQ(validate_binary(tmp.sub("fails"), FfmpegTool::Ffmpeg, std::chrono::seconds(5)), std::nullopt);
  EXPECT_EQ(validate_binary(tmp.sub("missing"), FfmpegTool::Ffmpeg, std::chrono::seconds(5)), std::nullopt);
  EXPECT_EQ(validate_binary(tmp.sub("noexec"), FfmpegTool::Ffmpeg, std::chrono::seconds(5)), std::nullopt);

  // A hung binary ends the probe at its bound instead of freezing the splash.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(validate_binary(tmp.sub("hangs"), FfmpegTool::Ffmpeg, std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_FALSE(detect_zscale(tmp.sub("hangs"), std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(FfmpegDiscovery, ProbesGiveFfmpegNostdinFirstAndEveryChildDevNullInput) {
  TempDir tmp;
  // Records its arguments and what its standard input is.
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nreadlink /proc/$$/fd/0 > \"$0.stdin\"\n"
                             "printf 'ffmpeg version 7.1.2\\n zscale\\n'\n";
  test::write_file(tmp.sub("ffmpeg"), script, 0755);
  test::write_file(tmp.sub("ffprobe"), script, 0755);

  ASSERT_EQ(validate_binary(tmp.sub("ffmpeg"), FfmpegTool::Ffmpeg, std::chrono::seconds(5)), "7.1.2");
  EXPECT_EQ(test::read_file(tmp.sub("ffmpeg.args")), "-nostdin\n-version\n");
  EXPECT_EQ(test::read_file(tmp.sub("ffmpeg.stdin")), "/dev/null\n");

  ASSERT_EQ(validate_binary(tmp.sub("ffprobe"), FfmpegTool::Ffprobe, std::chrono::seconds(5)), "7.1.2");
  EXPECT_EQ(test::read_file(tmp.sub("ffprobe.args")), "-version\n");
  EXPECT_EQ(test::read_file(tmp.sub("ffprobe.stdin")), "/dev/null\n");

  ASSERT_TRUE(detect_zscale(tmp.sub("ffmpeg"), std::chrono::seconds(5)));
  EXPECT_EQ(test::read_file(tmp.sub("ffmpeg.args")), "-nostdin\n-hide_banner\n-filters\n");
}

TEST(FfmpegDiscovery, ZscaleProbeIgnoresExitStatus) {
  TempDir tmp;
  test::write_file(tmp.sub("with"), test::fake_tool_script("ffmpeg version 8.1.1", true, 0, 1), 0755);
  test::write_file(tmp.sub("without"), test::fake_tool_script("ffmpeg version 8.1.1", false), 0755);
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
  std::filesystem::create_directories(a + "/dironly/ffmpeg");

  EXPECT_EQ(which_in_path("ffmpeg", "::" + a + "/dironly:" + a + "::" + b + ":" + c), b + "/ffmpeg");
  EXPECT_EQ(which_in_path("ffmpeg", a), std::nullopt);
  EXPECT_EQ(which_in_path("ffmpeg", std::string()), std::nullopt);
  EXPECT_EQ(which_in_path("ffmpeg", std::nullopt), std::nullopt);
}

TEST(FfmpegDiscovery, SystemPairMayComeFromPathAndAFixedFolder) {
  TempDir tmp;
  const std::string onpath = tmp.dir("onpath"), fixed = tmp.dir("usr-local-bin");
  test::write_file(onpath + "/ffmpeg", test::fake_tool_script("ffmpeg version 7.1.1"), 0755);
  test::write_file(fixed + "/ffprobe", test::fake_tool_script("ffprobe version 7.1.1"), 0755);

  auto config = test::isolated_config(tmp.sub("data"));
  config.path_env = onpath;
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
  test::write_file(mixed + "/ffprobe", test::fake_tool_script("ffprobe version 6.0"), 0755);
  config.fixed_dirs = {mixed};
  EXPECT_EQ(check_path_for_ffmpeg(config), std::nullopt);
}

TEST(FfmpegDiscovery, AppDataPairNeedsNoExecuteBitTestButMustRun) {
  TempDir tmp;
  auto config = test::isolated_config(tmp.path());
  EXPECT_EQ(appdata_ffmpeg_dir(config), tmp.path() + "/runtime/bin/ffmpeg");
  EXPECT_EQ(check_appdata_for_ffmpeg(config), std::nullopt);

  test::write_fake_pair(appdata_ffmpeg_dir(config), "8.1.1", false);
  const auto pair = check_appdata_for_ffmpeg(config);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->source, FfmpegSource::AppData);
  EXPECT_EQ(pair->version, "8.1.1");
  EXPECT_FALSE(pair->has_zscale);

  config.app_data_dir = "";
  EXPECT_EQ(check_appdata_for_ffmpeg(config), std::nullopt);
  EXPECT_THROW(appdata_ffmpeg_dir(config), FfmpegError);
}

// ---------------------------------------------------------------------------------------------
// The readiness decision

struct Readiness : ::testing::Test {
  TempDir tmp;
  host::EventBus bus;
  FfmpegState state;
  FfmpegSetupConfig config = test::isolated_config(tmp.sub("data"));
};

TEST_F(Readiness, SystemPairWithZscaleIsChosenWithoutCheckingAppData) {
  test::write_fake_pair(tmp.dir("sys"), "7.1.5");
  test::write_fake_pair(appdata_ffmpeg_dir(config), "8.1.1");
  config.path_env = tmp.sub("sys");
  test::EventRecorder events(bus);

  EXPECT_EQ(to_compact(ffmpeg_ensure_ready(bus, state, config)), R"({"version":"7.1.5","source":"system"})");
  EXPECT_EQ(events.phases(), std::vector<std::string>{"checking_path"});
  EXPECT_EQ(to_compact(events.events()[0].payload), R"({"phase":"checking_path","bytes":null,"total":null})");
  EXPECT_EQ(state.ffmpeg_path(), tmp.sub("sys") + "/ffmpeg");
  EXPECT_TRUE(state.has_zscale());
}

TEST_F(Readiness, AppDataPairWithoutZscaleIsChosenAndNothingIsDownloaded) {
  fakes::FakeDownloadServer server;
  config.download_origin = server.origin();
  test::write_fake_pair(tmp.dir("sys"), "7.1.5", false);  // system pair lacks zscale
  test::write_fake_pair(appdata_ffmpeg_dir(config), "8.1.1", false);
  config.path_env = tmp.sub("sys");
  test::EventRecorder events(bus);

  EXPECT_EQ(to_compact(ffmpeg_ensure_ready(bus, state, config)), R"({"version":"8.1.1","source":"appdata"})");
  EXPECT_EQ(events.phases(), (std::vector<std::string>{"checking_path", "checking_appdata"}));
  EXPECT_EQ(server.hits("/ffmpeg/ffmpeg-8.1.1-linux-x64.zip"), 0u);
  EXPECT_FALSE(state.has_zscale());
}

TEST_F(Readiness, FailedDownloadFallsBackToSystemPairWithoutZscale) {
  test::write_fake_pair(tmp.dir("sys"), "7.1.3", false);
  config.path_env = tmp.sub("sys");
  test::LogCapture logs;
  test::EventRecorder events(bus);

  EXPECT_EQ(to_compact(ffmpeg_ensure_ready(bus, state, config)), R"({"version":"7.1.3","source":"system"})");
  EXPECT_EQ(events.phases(), (std::vector<std::string>{"checking_path", "checking_appdata"}));
  bool warned = false;
  for (const auto& m : logs.messages())
    if (m.rfind("[ffmpeg] téléchargement du build avec zscale échoué (HTTP get failed: ", 0) == 0 &&
        m.find("); repli sur le ffmpeg système sans zscale (sources HDR délavées)") != std::string::npos)
      warned = true;
  EXPECT_TRUE(warned);
  EXPECT_FALSE(state.has_zscale());
}

TEST_F(Readiness, NoPairAtAllFailsWithTheDownloadErrorAndCanBeRetried) {
  test::LogCapture logs;
  test::EventRecorder events(bus);
  try {
    ffmpeg_ensure_ready(bus, state, config);
    FAIL() << "answered without any FFmpeg";
  } catch (const FfmpegError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("HTTP get failed: ", 0), 0u) << e.what();
  }
  EXPECT_THROW(state.snapshot(), FfmpegError);
  bool failed_line = false;
  for (const auto& m : logs.messages())
    if (m.rfind("[splash-boot] ffmpeg_ensure_ready failed in ", 0) == 0 && m.find(": HTTP get failed: ") != std::string::npos)
      failed_line = true;
  EXPECT_TRUE(failed_line);

  // The retry runs the whole decision again.
  test::write_fake_pair(tmp.dir("sys"), "7.1.5");
  config.path_env = tmp.sub("sys");
  EXPECT_EQ(ffmpeg_ensure_ready(bus, state, config)["source"], "system");
  EXPECT_EQ(events.phases(), (std::vector<std::string>{"checking_path", "checking_appdata", "checking_path"}));
}

TEST_F(Readiness, SecondCallAnswersAtOnceWithoutEvents) {
  test::write_fake_pair(tmp.dir("sys"), "7.1.5");
  config.path_env = tmp.sub("sys");
  test::LogCapture logs;
  const Json first = ffmpeg_ensure_ready(bus, state, config);
  EXPECT_TRUE(logs.has(LogLevel::Info, "[splash-boot] ffmpeg_ensure_ready entered"));
  bool ok_line = false;
  for (const auto& m : logs.messages())
    if (m.rfind("[splash-boot] ffmpeg_ensure_ready ok in ", 0) == 0 &&
        m.find(" (source System, version 7.1.5)") != std::string::npos)
      ok_line = true;
  EXPECT_TRUE(ok_line);

  std::filesystem::remove_all(tmp.sub("sys"));  // nothing is looked at again
  test::EventRecorder events(bus);
  EXPECT_EQ(ffmpeg_ensure_ready(bus, state, config), first);
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(logs.has(LogLevel::Info, "[splash-boot] ffmpeg_ensure_ready already initialized"));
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
  set_quit_app_handler([&](int s) { status = s; });
  std::optional<host::Answer> answer;
  host::dispatch(app, "quit_app", Json::object(), {}, "splashscreen", [&](host::Answer a) { answer = a; });
  set_quit_app_handler(nullptr);
  EXPECT_EQ(status, 1);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
}

TEST(FfmpegCommandsDeathTest, HeadlessQuitAppExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_app(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vm
