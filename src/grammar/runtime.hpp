// The grammar runtime's install: its status for the interface, and the one pass that fetches
// the manifest, downloads and verifies the archive, unpacks it beside the installed variant,
// checks it holds the Java launcher and the server archive, and only then puts it in place.
// A failed install leaves the earlier one as it was.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "grammar/manifest.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm::grammar {

class GrammarServer;

inline constexpr const char* kTempArchiveName = "grammar.download.tmp.zip";
// The unpacked archive is assembled here, inside the version folder, before it replaces the
// variant folder.
inline constexpr const char* kStagingName = "linux-x64.staging";
inline constexpr const char* kRetiredName = "linux-x64.old";
inline constexpr const char* kDownloadEvent = "grammar://runtime-download-progress";
inline constexpr const char* kVerifyEvent = "grammar://verify-progress";
inline constexpr const char* kInstallEvent = "grammar://install-progress";

// Where the runtime comes from: the download server and the resumable download, which streams
// `url` to `destination` through its partial file, emitting `event` with `label`, and throws
// with the downloader's text.
struct RuntimeSource {
  std::string origin;
  std::function<void(host::EventBus& events, const std::string& url, const std::string& destination,
                     const std::string& event, const std::string& label)>
      download;
};
// The deployment's download server and the shared resumable downloader.
RuntimeSource default_runtime_source();

// Managed state: installs of the runtime run one at a time.
struct GrammarInstalls {
  std::mutex mutex;
};

struct GrammarStatus {
  bool installed = false;
  bool running = false;
  uint64_t needed_bytes = 0;
};
// {"installed","running","neededVariant","neededBytes"}.
Json status_json(const GrammarStatus& status);

// Never fails: a manifest that cannot be had gives 0 bytes.
GrammarStatus runtime_status(const GrammarServer& server, const RuntimeSource& source = default_runtime_source());

// Installs the runtime unless it is installed, then removes other versions. Throws GrammarError
// (or the downloader's, digest's and unpacker's own errors, whose texts are answered unchanged).
void ensure_runtime(host::EventBus& events, GrammarInstalls& installs, const RuntimeSource& source);

// Download, verification, staged unpack, completeness test and swap of one archive.
void install_variant(host::EventBus& events, const ArchiveRef& ref, const RuntimeSource& source);

// Removes every folder of the grammar root but the current version's; plain files stay. Never fails.
void gc_old_versions();

// The throttled progress of the verification and the unpacking: an event at most every 100 ms,
// and always when done reaches total; percent rounded down (0 for a total of 0).
class ProgressReporter {
 public:
  ProgressReporter(host::EventBus& events, std::string event);
  void operator()(uint64_t done, uint64_t total);

 private:
  host::EventBus& events_;
  std::string event_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vm::grammar
