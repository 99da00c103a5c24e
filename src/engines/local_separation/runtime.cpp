/*
 * Finds, downloads and installs the one separator program this build expects, fixed by a version
 * and a variant name. Lookup is purely by path: the program counts as installed when its file
 * exists in the variant folder under that version's folder. An install goes from manifest to
 * variant entry, archive download, digest check and unpacking into a staging folder that is then
 * renamed into place. ensure_runtime does the install under a shared lock and looks for the
 * program again once it holds it.
 */
#include "engines/local_separation/runtime.hpp"

#include <filesystem>
#include <mutex>

#include "engines/downloads/engine_dirs.hpp"
#include "engines/ffmpeg/install.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "engines/local_separation/files.hpp"
#include "engines/local_separation/install_locks.hpp"
#include "engines/local_separation/manifest.hpp"
#include "velmaris/base/text.hpp"

namespace vm::local_separation {

namespace fs = std::filesystem;

RuntimeManifest parse_runtime_manifest(const std::string& text) {
  const Json doc = parse_json_strict(text);
  RuntimeManifest m;
  m.version = read_string(doc, "version");
  m.variants = downloads::variants_from_json(require_field(doc, "variants"));
  return m;
}

RuntimeManifest fetch_runtime_manifest(const downloads::ServerConfig& server) {
  // The body of any answer is read; an error page then fails to parse.
  const std::string body = get_document(server, kRuntimeManifestPath, {"runtime manifest GET: ", ""});
  try {
    return parse_runtime_manifest(body);
  } catch (const std::exception& e) {
    throw LocalSepError(std::string("runtime manifest parse: ") + e.what());
  }
}

std::string runtime_root() { return downloads::runtime_dir() + "/" + kRuntimeFolder; }
std::string runtime_version_dir() { return runtime_root() + "/" + kRuntimeVersion; }

// The program may lie directly in the variant folder or in a folder of its own name, as
// velmaris-separator-py/velmaris-separator-py; in that second layout the first test meets a
// directory and fails.
std::optional<std::string> resolve_runtime_exe(const std::string& variant_folder) {
  const std::string first = variant_folder + "/" + kSeparatorExe;
  if (regular_file(first)) return first;
  const std::string nested = first + "/" + kSeparatorExe;
  if (regular_file(nested)) return nested;
  return std::nullopt;
}

std::optional<std::string> installed_variant_in(const std::string& version_dir) {
  if (resolve_runtime_exe(version_dir + "/" + kRuntimeVariant)) return std::string(kRuntimeVariant);
  return std::nullopt;
}

std::optional<std::string> runtime_exe_path() {
  try {
    return resolve_runtime_exe(runtime_version_dir() + "/" + kRuntimeVariant);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const downloads::FileRef& checked_variant(const RuntimeManifest& manifest, bool check_version) {
  if (check_version && manifest.version != kRuntimeVersion)
    throw LocalSepError("runtime version " + manifest.version + " != expected " + kRuntimeVersion);
  const auto it = manifest.variants.find(kRuntimeVariant);
  if (it == manifest.variants.end())
    throw LocalSepError(std::string("runtime variant ") + kRuntimeVariant + " not in manifest");
  // The reference points into the manifest, which must outlive its use.
  return it->second;
}

void unpack_variant(const std::string& archive, const std::string& variant_folder,
                    const downloads::ByteCallback& progress, const std::string& mkdir_prefix) {
  // Both helper folders are siblings of the target, so the renames below normally stay on one
  // filesystem and swap whole folders without copying.
  const std::string staging = variant_folder + ".staging";
  const std::string previous = variant_folder + ".previous";
  // An earlier run that was cut off may have left files here; mixed with the new ones they could
  // make an incomplete archive look whole.
  remove_tree_quietly(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) throw LocalSepError(mkdir_prefix + os_error_text(ec.value()));
  try {
    extract_zip_into_with_progress(archive, staging, progress);
  } catch (const std::exception& e) {
    remove_tree_quietly(staging);
    throw LocalSepError(e.what());
  }
  if (!resolve_runtime_exe(staging)) {
    remove_tree_quietly(staging);
    throw LocalSepError(std::string("runtime incomplete: ") + kSeparatorExe + " missing");
  }
  // The old install steps aside only once the new one is complete, and comes back on failure.
  remove_tree_quietly(previous);
  // symlink_status does not follow links, so a dangling link at this path counts as an old install
  // and is moved aside too.
  const bool had_old = fs::exists(fs::symlink_status(variant_folder, ec));
  // The old folder has to move first because rename cannot replace a folder that is not empty.
  if (had_old && ::rename(variant_folder.c_str(), previous.c_str()) != 0) {
    const int e = errno;
    remove_tree_quietly(staging);
    throw LocalSepError("place runtime: " + os_error_text(e));
  }
  if (::rename(staging.c_str(), variant_folder.c_str()) != 0) {
    const int e = errno;
    if (had_old) ::rename(previous.c_str(), variant_folder.c_str());
    remove_tree_quietly(staging);
    throw LocalSepError("place runtime: " + os_error_text(e));
  }
  remove_tree_quietly(previous);
}

void install_variant(host::EventBus& events, const downloads::ServerConfig& server, const std::string& version_dir,
                     const std::string& variant, const downloads::FileRef& file) {
  const std::string variant_folder = version_dir + "/" + variant;
  std::error_code ec;
  fs::create_directories(version_dir, ec);
  if (ec) throw LocalSepError("mkdir runtime parent: " + os_error_text(ec.value()));
  const std::string archive = version_dir + "/" + kRuntimeTempArchive;
  downloads::download_file_with_progress(events, file.url, file.bytes, archive, kRuntimeDownloadEvent, variant, server.policy);
  // The error is held as text so that the archive is deleted after success and failure alike
  // before anything is thrown.
  std::optional<std::string> failure;
  try {
    downloads::ThrottledReporter verify(events, kVerifyEvent, variant);
    // The digest is checked before anything is unpacked, so a throw here leaves the installed
    // variant untouched.
    verify_sha256_file_with_progress(archive, file.sha256, [&](uint64_t d, uint64_t t) { verify(d, t); });
    downloads::ThrottledReporter unpack(events, kRuntimeInstallEvent, variant);
    unpack_variant(archive, variant_folder, [&](uint64_t d, uint64_t t) { unpack(d, t); });
  } catch (const std::exception& e) {
    failure = e.what();
  }
  ::unlink(archive.c_str());
  if (failure) throw LocalSepError(*failure);
}

Json runtime_status(const downloads::ServerConfig& server) {
  wait_for_purge();
  const std::string version_dir = downloads::runtime_dir() + "/" + kRuntimeFolder + "/" + kRuntimeVersion;
  const auto installed = installed_variant_in(version_dir);
  // 0 has several meanings: it is sent when the variant is installed, when the manifest could not
  // be had and when the manifest lacks the variant. Only installedVariant tells the first case
  // from the others.
  uint64_t needed = 0;
  if (!installed) {
    try {
      const auto manifest = fetch_runtime_manifest(server);
      if (auto it = manifest.variants.find(kRuntimeVariant); it != manifest.variants.end()) needed = it->second.bytes;
    } catch (const std::exception&) {
    }
  }
  Json j = Json::object();
  j["installedVariant"] = installed ? Json(*installed) : Json(nullptr);
  j["neededVariant"] = kRuntimeVariant;
  j["neededBytes"] = needed;
  return j;
}

void ensure_runtime(host::EventBus& events, const downloads::ServerConfig& server) {
  wait_for_purge();
  if (runtime_exe_path()) return;
  // Fetched and checked before the lock is taken, so a slow server or a wrong version does not
  // hold up another install.
  const auto manifest = fetch_runtime_manifest(server);
  const downloads::FileRef& file = checked_variant(manifest, true);
  const std::string version_dir = runtime_version_dir();
  std::lock_guard lock(runtime_install_lock());
  if (runtime_exe_path()) return;  // installed meanwhile by the holder of the lock
  install_variant(events, server, version_dir, kRuntimeVariant, file);
}

}  // namespace vm::local_separation
