// The separator runtime: the downloaded program `velmaris-separator-py` in its "cpu" variant
// folder, its manifest on the download server, and the single install of that variant.
#pragma once
#include <optional>
#include <string>

#include "engines/downloads/file_ref.hpp"
#include "engines/downloads/http_get.hpp"
#include "engines/downloads/resumable.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm::local_separation {

inline constexpr const char* kRuntimeVersion = "torch2.9-msst-c0197a0b-mps1";
inline constexpr const char* kRuntimeVariant = "cpu";
inline constexpr const char* kRuntimeManifestPath = "/separation/separator-runtime.json";
inline constexpr const char* kSeparatorExe = "velmaris-separator-py";
inline constexpr const char* kRuntimeTempArchive = "runtime.download.tmp.zip";
inline constexpr const char* kRuntimeFolder = "separator-py";

inline constexpr const char* kRuntimeDownloadEvent = "local-separation://runtime-download-progress";
inline constexpr const char* kRuntimeInstallEvent = "local-separation://runtime-install-progress";
inline constexpr const char* kVerifyEvent = "local-separation://verify-progress";

struct RuntimeManifest {
  std::string version;
  downloads::VariantsMap variants;
};
RuntimeManifest parse_runtime_manifest(const std::string& text);  // throws JsonError
// Any status's body is read: "runtime manifest GET: ", the client's text, "runtime manifest parse: ".
RuntimeManifest fetch_runtime_manifest(const downloads::ServerConfig& server);

std::string runtime_root();                     // runtime_dir()/separator-py (not created)
std::string runtime_version_dir();              // runtime_root()/<kRuntimeVersion>
std::optional<std::string> resolve_runtime_exe(const std::string& variant_folder);
std::optional<std::string> installed_variant_in(const std::string& version_dir);
std::optional<std::string> runtime_exe_path();  // nothing also when the folders cannot be had

// Throws "runtime version {v} != expected {kRuntimeVersion}" / "runtime variant cpu not in manifest".
const downloads::FileRef& checked_variant(const RuntimeManifest& manifest, bool check_version);

// Unpacks `archive` into a sibling staging folder of `variant_folder`, checks that it holds the
// separator, and only then puts it in place of the variant folder. On any failure the staging
// folder is removed and the earlier install stays. "runtime incomplete: velmaris-separator-py
// missing" when the archive lacks the program.
void unpack_variant(const std::string& archive, const std::string& variant_folder,
                    const downloads::ByteCallback& progress, const std::string& mkdir_prefix = "mkdir runtime dir: ");

// Download, check and unpack of one variant (events of the single install).
void install_variant(host::EventBus& events, const downloads::ServerConfig& server, const std::string& version_dir,
                     const std::string& variant, const downloads::FileRef& file);

// {"installedVariant","neededVariant","neededBytes"}
// `local_sep_runtime_status`.
Json runtime_status(const downloads::ServerConfig& server);
// Nothing when already installed; else fetch, check and install (serialised with acquisition).
// `local_sep_ensure_runtime`.
void ensure_runtime(host::EventBus& events, const downloads::ServerConfig& server);

}  // namespace vm::local_separation
