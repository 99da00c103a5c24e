// The application configuration and the deployment settings it is built from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include <velmaris/base/log.hpp>
#include <velmaris/host/assets.hpp>
#include <velmaris/host/config.hpp>
#include <velmaris/host/settings.hpp>
#include <velmaris/host/test_hooks.hpp>

namespace fs = std::filesystem;
using namespace vm::host;

namespace {

// Builds the application configuration from fixed deployment settings and pins its values, then
// checks how a settings file may replace the built-in deployment settings. The first tests give
// kSettings and an empty AssetTable to build_config() and compare windows, content security policy
// and plug-in settings, while built_in_settings() is checked for form rather than for exact
// values. The TestSettingsFile fixture writes JSON files into a folder of its own and collects
// warnings through the log sink, so a refused file can be matched to one warning and to settings
// equal to the defaults.
const DeploymentSettings kSettings{"https://cloud.example.test", "https://download.example.test",
                                   "UHVibGljS2V5", std::string(64, 'a')};

}  // namespace

TEST(AppConfig, IdentityAndWindows) {
  AssetTable table;
  AppConfig c = build_config(table, kSettings);
  EXPECT_EQ(c.product_name, "Velmaris");
  EXPECT_EQ(c.version, "1.10.0");
  EXPECT_EQ(c.identifier, "app.velmaris");
  EXPECT_EQ(c.package_name, "velmaris");
  EXPECT_EQ(c.package_description, "LE studio de bande rythmo");
  // The configuration holds a pointer to the caller's table, not a copy, so the table has to
  // outlive it. Here it is declared first and therefore destroyed last.
  EXPECT_EQ(c.assets, &table);

  // Fatal on failure, because the next lines index both windows.
  ASSERT_EQ(c.windows.size(), 2u);
  const WindowConfig& main = c.windows[0];
  const WindowConfig& splash = c.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(splash.label, "splashscreen");
  // window() returns the address of the element inside c.windows, or null for an unknown label.
  // Changing the vector can leave such a pointer dangling.
  EXPECT_EQ(c.window("splashscreen"), &splash);
  EXPECT_EQ(c.window("other"), nullptr);

  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(splash.url, "/splashscreen");
  EXPECT_EQ(main.title, "Velmaris");
  // The title is optional: unset is a state of its own, different from an empty title. The
  // background colour below works the same way.
  EXPECT_FALSE(splash.title);
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 720);
  EXPECT_EQ(splash.width, 600);
  EXPECT_EQ(splash.height, 360);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(splash.decorations);
  // Opaque dark grey: 0x12 is 18 of 255 in each colour channel, with alpha at its maximum.
  EXPECT_EQ(main.background_color, (Rgba{0x12, 0x12, 0x12, 255}));
  EXPECT_FALSE(splash.background_color);
  EXPECT_EQ(main.title_bar_style, TitleBarStyle::Overlay);
  EXPECT_EQ(splash.title_bar_style, TitleBarStyle::Visible);
  for (const WindowConfig* w : {&main, &splash}) {
    SCOPED_TRACE(w->label);
    // Both exist from the start, hidden until the splash page asks for its window.
    EXPECT_TRUE(w->create);
    EXPECT_FALSE(w->visible);
    EXPECT_TRUE(w->center);
    EXPECT_TRUE(w->transparent);
    EXPECT_TRUE(w->focus && w->focusable && w->resizable && w->maximizable && w->minimizable && w->closable);
    // Joined with ||, the flags pass only if all of them are off. A failure does not say which one
    // was on, only which window, through the trace above.
    EXPECT_FALSE(w->fullscreen || w->maximized || w->always_on_top || w->skip_taskbar);
    EXPECT_TRUE(w->drag_drop_enabled);
    EXPECT_FALSE(w->zoom_hotkeys_enabled || w->incognito || w->javascript_disabled);
    EXPECT_FALSE(w->x || w->y || w->min_width || w->max_height);
    EXPECT_FALSE(w->devtools || w->user_agent || w->parent || w->theme);
    // The two literals join into one argument string; the space that ends the first keeps the two
    // switches apart.
    EXPECT_EQ(w->additional_browser_args,
              "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,AudioServiceOutOfProcess "
              "--autoplay-policy=no-user-gesture-required");
  }
}

TEST(AppConfig, SecurityPolicyNamesOurSchemesAndTheCloudHost) {
  AssetTable table;
  AppConfig c = build_config(table, kSettings);
  EXPECT_EQ(kAppScheme, "velmaris-app");
  EXPECT_EQ(kIpcScheme, "velmaris-ipc");
  EXPECT_EQ(kAssetScheme, "velmaris-asset");
  EXPECT_EQ(kAppOrigin, "velmaris-app://localhost");

  // The comparison covers order as well as values: the directives are sorted by name and the
  // header checked below follows the same order. The cloud origin from kSettings appears in
  // connect-src twice, as https and as wss, and once in media-src.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"base-uri", "'self'"},
      {"connect-src",
       "'self' velmaris-ipc: velmaris-asset: blob: data: http://127.0.0.1:* https://cloud.example.test "
       "wss://cloud.example.test"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' velmaris-asset: blob: data: http://127.0.0.1:* https:"},
      {"media-src", "'self' velmaris-asset: blob: data: http://127.0.0.1:* https://cloud.example.test"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
  EXPECT_EQ(c.csp, expected);
  // Browsers ignore 'unsafe-inline' in a directive that also holds a hash. A hash added to
  // style-src would therefore block the inline styles it is meant to allow.
  EXPECT_EQ(c.csp_exempt_directives, std::vector<std::string>{"style-src"});
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_FALSE(c.isolation);
  EXPECT_EQ(c.asset_scope, (std::vector<std::string>{"**", "$APPCACHE/**", "$APPDATA/**", "$APPLOCALDATA/**"}));
  EXPECT_TRUE(c.asset_scope_deny.empty());
  EXPECT_TRUE(c.capabilities.empty());

  std::string header = csp_for(c, {}, {});
  EXPECT_EQ(header.substr(0, 30), "base-uri 'self'; connect-src '");
  EXPECT_NE(header.find("; script-src 'self'; style-src 'self' 'unsafe-inline'; worker-src 'self' blob:"),
            std::string::npos);
  // The last character is the colon of `blob:` in worker-src, so the header ends without a
  // separator.
  EXPECT_EQ(header.back(), ':');

  std::vector<std::string> page = {"'sha256-P='"}, scripts = {"'sha256-A='", "'sha256-B='"};
  std::string with = csp_for(c, page, scripts);
  // The page's own hashes come before those of the scripts, and both follow the 'self' that the
  // directive already had.
  EXPECT_NE(with.find("; script-src 'self' 'sha256-P=' 'sha256-A=' 'sha256-B='; style-src 'self' 'unsafe-inline';"),
            std::string::npos);
  // Equal first and last positions mean that the page hash occurs exactly once in the whole
  // header.
  EXPECT_EQ(with.find("sha256-P"), with.rfind("sha256-P")) << "hashes go to script-src only";

  // A loopback fake of the cloud service is reached over ws:, not wss:.
  AppConfig fake = build_config(table, DeploymentSettings{"http://127.0.0.1:4567", "http://127.0.0.1:4568", "a2V5",
                                                          std::string(64, '0')});
  EXPECT_EQ(*fake.csp_directive("connect-src"),
            "'self' velmaris-ipc: velmaris-asset: blob: data: http://127.0.0.1:* http://127.0.0.1:4567 "
            "ws://127.0.0.1:4567");
}

TEST(AppConfig, PluginSettings) {
  AssetTable table;
  AppConfig c = build_config(table, kSettings);
  // Comparing the compact text pins the nesting and the order of the endpoints at once. Both
  // endpoints are download_origin followed by a file name, and pubkey is the key from the
  // settings.
  EXPECT_EQ(vm::to_compact(c.plugins),
            R"({"deep-link":{"desktop":{"schemes":["velmaris"]}},"http":{"scopeRedirects":true},)"
            R"("sql":{"preload":["sqlite:projects.db"]},)"
            R"("updater":{"endpoints":["https://download.example.test/latest.json",)"
            R"("https://download.example.test/latest-beta.json"],"pubkey":"UHVibGljS2V5"}})");
  EXPECT_EQ(c.frontend_dist, "../build");
  EXPECT_EQ(c.dev_url, "http://localhost:1420/");
  EXPECT_EQ(c.bundle_icons.size(), 5u);
  EXPECT_EQ(c.deployment.cloud_origin, "https://cloud.example.test");
}

TEST(AppConfig, BuiltInSettingsArePlausible) {
  DeploymentSettings s = built_in_settings();
  EXPECT_TRUE(s.cloud_origin.starts_with("https://")) << s.cloud_origin;
  EXPECT_TRUE(s.download_origin.starts_with("https://")) << s.download_origin;
  // The origin goes into the policy's source lists as it stands, and an origin has no path, not
  // even a closing slash.
  EXPECT_FALSE(s.cloud_origin.ends_with("/"));
  EXPECT_FALSE(s.updater_pubkey.empty());
  // A SHA-256 digest is 32 bytes, written as two hexadecimal digits each.
  EXPECT_EQ(s.ffmpeg_archive_sha256.size(), 64u);
  AssetTable table;
  AppConfig c = build_config(table, s);
  EXPECT_EQ(c.plugins["updater"]["pubkey"], s.updater_pubkey);
}

// ---- test settings override ----

namespace {

class TestSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vm-settings-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer; the path is copied to dir_ only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The sink captures this fixture, so it must not stay installed after the fixture is gone;
    // TearDown() takes it out.
    vm::set_log_sink([this](vm::LogLevel level, std::string_view, std::string_view message) {
      // Log lines may come from another thread, so the list is guarded here and in
      // take_warnings().
      std::lock_guard lock(mutex_);
      if (level == vm::LogLevel::Warn) warnings_.emplace_back(message);
    });
  }
  void TearDown() override {
    // Done before the folder is removed and the fixture destroyed, so that no later log line
    // reaches a dead object.
    vm::set_log_sink(nullptr);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(dir_, ec);
  }
  std::string file(const std::string& text) {
    // The counter gives each text a file of its own: s0.json, s1.json and so on.
    std::string p = (dir_ / ("s" + std::to_string(n_++) + ".json")).string();
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before the path is returned.
    std::ofstream(p) << text;
    return p;
  }
  std::vector<std::string> take_warnings() {
    std::lock_guard lock(mutex_);
    // Hands over the list and leaves it empty, so each check counts only the warnings logged since
    // the previous call.
    return std::exchange(warnings_, {});
  }

  fs::path dir_;
  int n_ = 0;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

// A field added to DeploymentSettings has to be added here as well, or a refused file that still
// changed it would go unnoticed.
bool same(const DeploymentSettings& a, const DeploymentSettings& b) {
  return a.cloud_origin == b.cloud_origin && a.download_origin == b.download_origin &&
         a.updater_pubkey == b.updater_pubkey && a.ffmpeg_archive_sha256 == b.ffmpeg_archive_sha256 && a.ffmpeg_search_dir == b.ffmpeg_search_dir &&
         a.mock_capture_devices == b.mock_capture_devices;
}

}  // namespace

TEST_F(TestSettingsFile, LoopbackOriginsAreAccepted) {
  const DeploymentSettings defaults = built_in_settings();
  // No file name and an empty one both mean the built-in settings, without a warning: the check at
  // the end of this test covers these calls too.
  EXPECT_TRUE(same(load_deployment_settings(std::nullopt), defaults));
  EXPECT_TRUE(same(load_deployment_settings(""), defaults));

  DeploymentSettings s = load_deployment_settings(
      file(R"({"cloudOrigin":"http://127.0.0.1:4567","downloadOrigin":"http://localhost:8080/"})"));
  EXPECT_EQ(s.cloud_origin, "http://127.0.0.1:4567");
  EXPECT_EQ(s.download_origin, "http://localhost:8080");
  // Keys that the file does not name keep their built-in values.
  EXPECT_EQ(s.updater_pubkey, defaults.updater_pubkey);
  EXPECT_EQ(s.ffmpeg_archive_sha256, defaults.ffmpeg_archive_sha256);

  DeploymentSettings k = load_deployment_settings(
      file(R"({"updaterPubkey":"dGVzdCBrZXk=","ffmpegArchiveSha256":")" + std::string(64, 'B') + R"("})"));
  EXPECT_EQ(k.updater_pubkey, "dGVzdCBrZXk=");
  // The digest was given as 64 capital B and comes back in lower case.
  EXPECT_EQ(k.ffmpeg_archive_sha256, std::string(64, 'b'));
  EXPECT_EQ(k.cloud_origin, defaults.cloud_origin);
  EXPECT_FALSE(k.ffmpeg_search_dir.has_value());

  EXPECT_EQ(load_deployment_settings(file(R"({"ffmpegSearchDir":"/tmp/empty"})")).ffmpeg_search_dir, "/tmp/empty");
  EXPECT_FALSE(k.mock_capture_devices);
  EXPECT_TRUE(load_deployment_settings(file(R"({"mockCaptureDevices":true})")).mock_capture_devices);
  EXPECT_TRUE(take_warnings().empty());
}

TEST_F(TestSettingsFile, OnlyABuildWithTheTestHooksReadsTheVariable) {
  const DeploymentSettings defaults = built_in_settings();
  // The content is valid on purpose: if the defaults remain, it is because of the flag and not
  // because the file was refused.
  const std::string key_file = file(R"({"updaterPubkey":"dGVzdCBrZXk=","ffmpegArchiveSha256":")" +
                                    std::string(64, 'a') + R"("})");
  // A shipped build: the update key and the FFmpeg digest stay the built-in ones.
  EXPECT_TRUE(same(settings_for_environment(key_file.c_str(), false), defaults));
  auto warnings = take_warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("VELMARIS_TEST_SETTINGS is ignored"), std::string::npos) << warnings[0];
  // With the variable unset there is nothing to ignore, so no warning either.
  EXPECT_TRUE(same(settings_for_environment(nullptr, false), defaults));
  EXPECT_TRUE(take_warnings().empty());
  // The test build reads it.
  EXPECT_EQ(settings_for_environment(key_file.c_str(), true).updater_pubkey, "dGVzdCBrZXk=");
  // The test build's own answer is the option it was configured with.
#if VELMARIS_TEST_HOOKS
  EXPECT_TRUE(test_hooks_compiled());
#else
  EXPECT_FALSE(test_hooks_compiled());
#endif
}

TEST_F(TestSettingsFile, AnythingElseIsRefusedWholeWithAWarning) {
  const DeploymentSettings defaults = built_in_settings();
  const std::string good_sha(64, 'c');
  const std::string refused[] = {
      R"({"cloudOrigin":"https://evil.example"})",
      R"({"cloudOrigin":"http://evil.example:80"})",
      R"({"downloadOrigin":"http://127.0.0.1.evil.example:80"})",
      R"({"downloadOrigin":"http://127.0.0.1:80@evil.example"})",
      R"({"cloudOrigin":"http://127.0.0.1:80/path"})",
      R"({"cloudOrigin":"http://127.0.0.1"})",
      R"({"cloudOrigin":"http://127.0.0.1:0"})",
      R"({"cloudOrigin":"http://127.0.0.1:65536"})",
      R"({"cloudOrigin":"https://127.0.0.1:443"})",
      R"({"cloudOrigin":"http://[::1]:80"})",
      // A good value does not survive beside a refused one.
      R"({"ffmpegArchiveSha256":")" + good_sha + R"(","cloudOrigin":"https://cloud.evil.example"})",
      R"({"ffmpegArchiveSha256":"1234"})",
      R"({"updaterPubkey":"not base64!"})",
      R"({"ffmpegSearchDir":"relative/dir"})",
      R"({"ffmpegSearchDir":""})",
      R"({"mockCaptureDevices":"yes"})",
      R"({"cloudOrigin":4567})",
      R"({"cloudOrigin":"http://127.0.0.1:1","cloudOrigin":"http://127.0.0.1:2"})",
      R"({"cloudorigin":"http://127.0.0.1:1"})",
      R"(["http://127.0.0.1:1"])",
      "not json",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(same(load_deployment_settings(file(text)), defaults));
    // Taken inside the loop, so the count of one belongs to this text alone.
    auto warnings = take_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("[settings] ")) << warnings[0];
  }
  // A file that is named but cannot be found counts as refused and warns, unlike the empty name,
  // which is silent.
  EXPECT_TRUE(same(load_deployment_settings((dir_ / "absent.json").string()), defaults));
  EXPECT_EQ(take_warnings().size(), 1u);
}

TEST(DeploymentSettingsText, LoopbackOriginForm) {
  // Ports 1 and 65535 are the two ends of the accepted range. An empty port, one of six digits and
  // a scheme in capitals fail.
  EXPECT_TRUE(is_loopback_origin("http://127.0.0.1:1"));
  EXPECT_TRUE(is_loopback_origin("http://localhost:65535"));
  EXPECT_FALSE(is_loopback_origin("http://localhost:"));
  EXPECT_FALSE(is_loopback_origin("http://localhost:123456"));
  EXPECT_FALSE(is_loopback_origin("HTTP://localhost:80"));
  // Only the scheme changes, https to wss and http to ws; host and port stay.
  EXPECT_EQ(websocket_origin("https://a.test:8443"), "wss://a.test:8443");
  EXPECT_EQ(websocket_origin("http://127.0.0.1:9"), "ws://127.0.0.1:9");
}
