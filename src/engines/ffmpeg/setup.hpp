// The FFmpeg runtime: which FFmpeg/FFprobe pair this launch runs (the registry), how it is
// found or installed at the splash (`ffmpeg_ensure_ready`), and `quit_app`.
#pragma once
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm {

enum class FfmpegSource : uint8_t { System = 0, AppData = 1, Downloaded = 2 };

// "system", "appdata", "downloaded": the text of the command's answer.
const char* ffmpeg_source_json(FfmpegSource source);
// "System", "AppData", "Downloaded": the text of the "[splash-boot]" line.
const char* ffmpeg_source_name(FfmpegSource source);

// One decision: never modified once stored.
struct FfmpegPaths {
  std::string ffmpeg;   // absolute path of the FFmpeg executable
  std::string ffprobe;  // absolute path of the FFprobe executable
  std::string version;  // FFmpeg's cleaned banner version, e.g. "8.1.1"
  FfmpegSource source = FfmpegSource::System;
  bool has_zscale = false;
};

// {"version":...,"source":...}: the answer of ffmpeg_ensure_ready.
Json ffmpeg_ready_payload(const FfmpegPaths& paths);

inline constexpr const char* kFfmpegNotInitialized = "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)";

// The process-wide registry of the pair in use; empty until ffmpeg_ensure_ready succeeds.
// Every FFmpeg or FFprobe run reads its paths here just before building its command line.
// Errors are FfmpegError with the exact texts callers pass on unchanged.
class FfmpegState {
 public:
  // Replaces the record. Throws "FfmpegState write lock poisoned: {}" (old content kept).
  void store(FfmpegPaths paths);
  // A shared handle to the stored record (fields of one decision). Throws
  // kFfmpegNotInitialized, or "FfmpegState read lock poisoned: {}".
  std::shared_ptr<const FfmpegPaths> snapshot() const;
  std::string ffmpeg_path() const;   // snapshot()->ffmpeg
  std::string ffprobe_path() const;  // snapshot()->ffprobe
  bool has_zscale() const noexcept;  // false when empty or poisoned

 private:
  friend struct FfmpegStateTestAccess;
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const FfmpegPaths> paths_;
  std::atomic<bool> poisoned_ = false;
};

// ---------------------------------------------------------------------------------------------
// Discovery

// Where discovery looks and where the installer downloads from. The command takes
// default_ffmpeg_setup_config(); tests hand in folders and a fake server of their own.
struct FfmpegSetupConfig {
  std::optional<std::string> path_env;  // value of PATH; nullopt when unset
  std::vector<std::string> fixed_dirs;  // searched when PATH has no match
  std::string app_data_dir;             // application data directory; "" when unresolved
  std::string app_data_error;           // why it is unresolved (the folder resolver's text)
  std::string download_origin;          // "https://host[:port]" of the download server
  std::string archive_sha256;           // expected digest of the pinned archive
  // Probes of a candidate executable ("-version", "-filters") are ended after this.
  std::chrono::milliseconds probe_timeout{10'000};
  // The transfer gives up when it cannot connect within connect_timeout, or when fewer than
  // low_speed_bytes per second arrive for low_speed_time.
  std::chrono::seconds connect_timeout{30};
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
};

inline const std::vector<std::string>& ffmpeg_fixed_dirs() {
  static const std::vector<std::string> dirs{"/usr/bin", "/usr/local/bin", "/bin", "/usr/local/sbin"};
  return dirs;
}

// PATH and the application folders as they are now, and the deployment settings.
FfmpegSetupConfig default_ffmpeg_setup_config();

enum class FfmpegTool { Ffmpeg, Ffprobe };

// First PATH entry holding a regular file `name` (symbolic links followed) with an execute bit.
std::optional<std::string> which_in_path(const std::string& name, const std::optional<std::string>& path_env);

// What the probes keep of a candidate's output; the rest is read and dropped, so an executable
// that prints without end cannot fill the memory.
inline constexpr std::size_t kVersionProbeCap = 64 * 1024;
inline constexpr std::size_t kFiltersProbeCap = 1024 * 1024;

// The cleaned version of a "-version" output when it is 7.1 or newer ("n7.1.1-3ubuntu1" -> "7.1.1").
std::optional<std::string> parse_ffmpeg_version(std::string_view version_output);
// Runs `path -version` (FFmpeg with -nostdin first), bounded by `timeout`; the accepted version.
std::optional<std::string> validate_binary(const std::string& path, FfmpegTool tool, std::chrono::milliseconds timeout);
// Whether `ffmpeg -hide_banner -filters` lists zscale (exit status ignored), bounded by `timeout`.
bool detect_zscale(const std::string& ffmpeg, std::chrono::milliseconds timeout);

std::optional<FfmpegPaths> check_path_for_ffmpeg(const FfmpegSetupConfig& config);
// <app data>/runtime/bin/ffmpeg; throws "app_data_dir: {}" (the resolver's text) when the data
// folder is unknown. Only computes the path.
std::string appdata_ffmpeg_dir(const FfmpegSetupConfig& config);
std::optional<FfmpegPaths> check_appdata_for_ffmpeg(const FfmpegSetupConfig& config);

// "ffmpeg-progress" with {"phase":phase,"bytes":null,"total":null}.
void emit_phase(host::EventBus& events, const char* phase);

// The decision: system pair with zscale, else app-data pair, else download, else system pair
// without zscale. Stores and returns the chosen record; throws FfmpegError otherwise.
std::shared_ptr<const FfmpegPaths> ensure_ready(host::EventBus& events, FfmpegState& state,
                                                const FfmpegSetupConfig& config);

// The body of ffmpeg_ensure_ready: "[splash-boot]" lines, the registry short-cut, the payload.
// Its progress lines go to standard output unless another stream is set here (the command-line
// client keeps standard output for its JSON lines); its failure line always to standard error.
void set_splash_progress_stream(std::FILE* stream);
Json ffmpeg_ensure_ready(host::EventBus& events, FfmpegState& state, const FfmpegSetupConfig& config);

// ---------------------------------------------------------------------------------------------
// quit_app

// How quit_app ends the application. The desktop layer installs its own (ending the main loop
// with the status); without one, the streams are flushed and the process exits at once.
using QuitAppHandler = std::function<void(int status)>;
void set_quit_app_handler(QuitAppHandler handler);
// quit_app's effect: the handler (or the default) with exit status 1.
void quit_app();

// ---------------------------------------------------------------------------------------------
// Module registration

void register_ffmpeg_commands(host::CommandTable& table);
// The same with the discovery configuration of each call from `config` (tests).
void register_ffmpeg_commands(host::CommandTable& table, std::function<FfmpegSetupConfig()> config);
void manage_ffmpeg_state(host::StateRegistry& states);

}  // namespace vm
