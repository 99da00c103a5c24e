// The grammar runtime's install: its status for the interface, and the one pass that fetches
// the manifest, downloads and verifies the archive, unpacks it beside the installed variant,
// checks it holds the Java launcher and the server archive, and only then puts it in place.
// A failed install leaves the earlier one as it was.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "engines/downloads/http_get.hpp"
#include "engines/grammar/manifest.hpp"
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
GrammarStatus runtime_status(const GrammarServer& server,
                             const downloads::ServerConfig& source = downloads::default_server_config());

// Installs the runtime unless it is installed, then removes other versions. Throws GrammarError
// (or the downloader's, digest's and unpacker's own errors, whose texts are answered unchanged).
void ensure_runtime(host::EventBus& events, GrammarInstalls& installs, const downloads::ServerConfig& source);

// Download, verification, staged unpack, completeness test and swap of one archive.
void install_variant(host::EventBus& events, const downloads::FileRef& ref, const downloads::DownloadPolicy& policy);

// Removes every folder of the grammar root but the current version's; plain files stay. Never fails.
void gc_old_versions();

}  // namespace vm::grammar
