// Deployment settings: the outside servers this build talks to and the keys that vouch for
// what it downloads. Defaults are baked in at build time; tests may replace them with loopback
// fakes through a settings file named by VELMARIS_TEST_SETTINGS.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vm::host {

struct DeploymentSettings {
  std::string cloud_origin;           // "https://host[:port]", no trailing slash
  std::string download_origin;        // same form
  std::string updater_pubkey;         // Base64 of the minisign public-key file
  std::string ffmpeg_archive_sha256;  // 64 lowercase hex digits
  // Test settings only: the one folder FFmpeg is looked for in, in place of PATH and the
  // system folders (an empty fixture makes the start-up take its error path).
  std::optional<std::string> ffmpeg_search_dir;
  // Test settings only: WebKit's mock microphone and camera stand in for the machine's devices.
  bool mock_capture_devices = false;
};

// The values compiled into this build.
DeploymentSettings built_in_settings();

// The settings in effect: the built-in values, or, in a build with the test hooks only
// (velmaris/host/test_hooks.hpp), those of the file named by VELMARIS_TEST_SETTINGS when it is
// present and acceptable (a shipped build refuses the variable with a warning and reads nothing
// else from the environment). Read once; later calls return the same object.
const DeploymentSettings& deployment_settings();

// The choice behind deployment_settings(): `variable` is the value of VELMARIS_TEST_SETTINGS
// (nullptr when unset), `hooks` whether the build holds the test hooks.
DeploymentSettings settings_for_environment(const char* variable, bool hooks);

// The uncached loader behind deployment_settings(). `override_path` is the value of
// VELMARIS_TEST_SETTINGS (nullopt or empty: no override). The file is a JSON object with the
// optional keys "cloudOrigin", "downloadOrigin", "updaterPubkey", "ffmpegArchiveSha256",
// "ffmpegSearchDir" (an absolute folder), "mockCaptureDevices" (a boolean). It is
// refused as a whole (a warning is logged, built-in values kept) when it cannot be read or parsed,
// has another key or a value of the wrong form, or names an origin other than
// http://127.0.0.1:<port> or http://localhost:<port>.
DeploymentSettings load_deployment_settings(std::optional<std::string_view> override_path);

// True for exactly "http://127.0.0.1:<port>" or "http://localhost:<port>" (port 1..65535).
bool is_loopback_origin(std::string_view origin);

// The WebSocket origin on the same host: https -> wss, http -> ws.
std::string websocket_origin(std::string_view http_origin);

}  // namespace vm::host
