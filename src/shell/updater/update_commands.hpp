// The update commands: check only, check and install, install whatever a channel offers.
// Progress reaches the pages as "update-available" and "update-download-progress" events.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "shell/updater/updater.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"
#include "velmaris/host/events.hpp"

namespace vm::updater {

// What the commands use around the updater; tests replace the line writer and the restart.
struct UpdateEnvironment {
  UpdaterSettings settings;
  std::function<void(const std::string&)> write_line;  // standard output, one line
  // Starts the installed build in place of this process; returns only when that fails (with
  // the reason), or in tests.
  std::function<std::optional<std::string>()> restart;
};

UpdateEnvironment default_update_environment();

// The manifest address of a channel: "beta" (exactly) gives /latest-beta.json, anything else
// /latest.json.
std::string endpoint_for(const std::string& origin, const std::string& channel);

// Each answers null or the offered version (check only), or throws UpdateError with the text
// the command answers. A successful install ends in the restart.
Json check_and_install_update(host::EventBus& events, const UpdateEnvironment& env, std::optional<std::string> channel);
Json check_for_update_only(const UpdateEnvironment& env, std::optional<std::string> channel);
Json force_install_channel(host::EventBus& events, const UpdateEnvironment& env, const std::string& channel);

// The download's events: "Started" just before the first chunk's "Progress", "Finished" at the
// end of the stream.
class DownloadProgress {
 public:
  explicit DownloadProgress(host::EventBus& events) : events_(events) {}
  void chunk(std::size_t length, std::optional<uint64_t> total);
  void finished();

 private:
  host::EventBus& events_;
  bool started_ = false;
};

// Replaces the process image with the installed build (the AppImage when there is one, else
// this executable), with the same arguments. Returns the reason when it cannot.
std::optional<std::string> restart_application();

void register_commands(host::CommandTable& table);

}  // namespace vm::updater
