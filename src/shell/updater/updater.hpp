// The self-updater: reads a release manifest from the download server, downloads the package it
// names, checks the package's minisign signature against the updater public key, and replaces
// the running AppImage with it.
//
// Manifest (`/latest.json`, `/latest-beta.json`), a JSON object:
//   {"version": "1.11.0",                      semantic version of the release
//    "notes": "…",                             optional text
//    "pubDate": "2026-12-01T10:00:00Z",        optional RFC 3339 time
//    "platforms": {"linux-x86_64": {"url": "https://…/Velmaris_1.11.0_amd64.AppImage",
//                                   "signature": "<Base64 of the minisign .sig file>"}}}
// HTTP 204 (no content) means no release.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/updater/minisign.hpp"
#include "shell/updater/version.hpp"
#include "velmaris/base/json.hpp"

namespace vm::updater {

// Every failure of the updater; what() is the text the commands answer.
struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UpdaterSettings {
  std::string download_origin;    // "https://host[:port]" (a loopback http origin under test settings)
  std::string public_key;         // the updater public key setting
  std::string current_version;    // the running build's version
  std::string platform;           // manifest key, e.g. "linux-x86_64"
  std::optional<std::string> install_target;  // the AppImage to replace (APPIMAGE); none outside one
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer slower than `low_speed_limit` bytes/s for `low_speed_time` is abandoned.
  long low_speed_limit = 1;
  std::chrono::seconds low_speed_time{15};
  std::chrono::milliseconds manifest_timeout{30'000};  // the whole manifest request
  uint64_t max_package_bytes = 1ull << 30;  // held in memory until installed
};

// The running build's settings: deployment settings, version, platform, APPIMAGE.
UpdaterSettings default_updater_settings();

// "linux-x86_64", "linux-aarch64", ... for this build.
std::string build_platform();

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  Json manifest;  // the whole manifest as served
};

using VersionTest = std::function<bool(const Version& current, const Version& offered)>;
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<uint64_t> total)>;

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  // The manifest address; throws UpdateError when it does not parse as an http(s) URL.
  void set_endpoint(const std::string& url);
  // Replaces the default test (offered version greater than the running one).
  void set_version_test(VersionTest test) { version_test_ = std::move(test); }
  // Checks the configuration (the public key, the running version); throws UpdateError.
  void build();

  // Nothing to offer (204, or a version the test refuses) or the offered release.
  std::optional<Release> check();
  // The package bytes, signature checked. `on_chunk` runs for every received chunk in order,
  // `on_finish` once when the stream has ended, before the signature check.
  std::string download(const Release& release, const ChunkCallback& on_chunk, const std::function<void()>& on_finish);
  // Checks the signature again and replaces the AppImage atomically (its mode kept).
  void install(const Release& release, const std::string& bytes);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  void require_install_target() const;

  UpdaterSettings settings_;
  std::string endpoint_;
  VersionTest version_test_;
  std::optional<PublicKey> key_;
  std::optional<Version> current_;
};

// The text answered when the application does not run from an AppImage.
std::string not_an_appimage_text();

}  // namespace vm::updater
