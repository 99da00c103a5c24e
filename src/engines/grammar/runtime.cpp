/*
 * Puts the grammar runtime on disk and reports whether it is there. ensure_runtime takes the
 * install mutex, reads the manifest, hands the matching archive to install_variant and, once that
 * has succeeded, lets gc_old_versions clear the other versions. install_variant keeps the archive,
 * the staging folder and the retired folder beside the variant folder, so the final step is a
 * matter of renames instead of copies. runtime_status reads the same manifest without the mutex,
 * so it can answer while an install runs.
 */
#include "engines/grammar/runtime.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engines/ffmpeg/install.hpp"
#include "engines/grammar/paths.hpp"
#include "engines/grammar/server.hpp"
#include "velmaris/base/text.hpp"
#include "engines/downloads/file_ref.hpp"
#include "engines/downloads/resumable.hpp"

namespace vm::grammar {

namespace {

namespace fs = std::filesystem;

// A missing path is no error and other failures are dropped: the callers clear leftovers with it,
// and must not fail because one could not be removed.
void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// lstat does not follow links, so a dangling symbolic link at the path still counts as an entry
// and gets moved aside.
bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Puts the checked staging folder in the variant folder's place: the installed folder steps
// aside first and comes back if the staging folder cannot take its name.
void swap_into_place(const std::string& staging, const std::string& variant, const std::string& retired) {
  // A rename cannot replace a folder that has contents, so one left by an earlier swap has to go
  // first.
  remove_quietly(retired);
  const bool had_variant = entry_exists(variant);
  if (had_variant && ::rename(variant.c_str(), retired.c_str()) != 0)
    throw GrammarError("rename variant: " + os_error_text(errno));
  if (::rename(staging.c_str(), variant.c_str()) != 0) {
    // Saved before the rename back, which may overwrite errno; the message must tell why the first
    // rename failed.
    const int err = errno;
    if (had_variant) ::rename(retired.c_str(), variant.c_str());
    throw GrammarError("rename variant: " + os_error_text(err));
  }
  remove_quietly(retired);
}

}  // namespace

Json status_json(const GrammarStatus& status) {
  Json j = Json::object();
  j["installed"] = status.installed;
  j["running"] = status.running;
  j["neededVariant"] = kVariant;
  j["neededBytes"] = status.needed_bytes;
  return j;
}

GrammarStatus runtime_status(const GrammarServer& server, const downloads::ServerConfig& source) {
  GrammarStatus status;
  status.installed = runtime_installed();
  status.running = server.running();
  // An installed runtime needs no download, so the manifest is not fetched and needed_bytes stays
  // 0.
  if (status.installed) return status;
  try {
    const GrammarManifest manifest = fetch_grammar_manifest(source);
    if (auto it = manifest.variants.find(kVariant); it != manifest.variants.end()) status.needed_bytes = it->second.bytes;
  } catch (const std::exception&) {
    // The size stays unknown (0); the install will say what is wrong.
  }
  return status;
}

void ensure_runtime(host::EventBus& events, GrammarInstalls& installs, const downloads::ServerConfig& source) {
  std::lock_guard<std::mutex> one_install(installs.mutex);
  // Looked at under the mutex: a caller that waited for another's install finds it done and
  // returns without downloading again.
  if (runtime_installed()) return;
  const GrammarManifest manifest = fetch_grammar_manifest(source);
  if (manifest.version != kRuntimeVersion)
    throw GrammarError("grammar runtime version " + manifest.version + " != expected " + kRuntimeVersion);
  const auto it = manifest.variants.find(kVariant);
  if (it == manifest.variants.end()) throw GrammarError(std::string("grammar variant ") + kVariant + " not in manifest");
  install_variant(events, it->second, source.policy);
  // Reached after install_variant has returned, so a failed install does not cost the user the
  // other versions.
  gc_old_versions();
}

void install_variant(host::EventBus& events, const downloads::FileRef& ref, const downloads::DownloadPolicy& policy) {
  const std::string variant = variant_dir();
  const fs::path version_path = fs::path(variant).parent_path();
  if (version_path.empty()) throw GrammarError("no parent");
  const std::string version = version_path.string();
  {
    std::error_code ec;
    fs::create_directories(version, ec);
    if (ec) throw GrammarError("mkdir grammar version dir: " + ec.message());
  }
  const std::string archive = version + "/" + kTempArchiveName;
  // The partial file stays after a failed transfer, so that the next install resumes it.
  downloads::download_file_with_progress(events, ref.url, ref.bytes, archive, kDownloadEvent, kVariant, policy);

  // An archive that fails the digest check is deleted; if it stayed, the next install could resume
  // from bad bytes.
  try {
    downloads::ThrottledReporter verify(events, kVerifyEvent, kVariant);
    verify_sha256_file_with_progress(archive, ref.sha256, [&](uint64_t d, uint64_t t) { verify(d, t); });
  } catch (...) {
    ::unlink(archive.c_str());
    throw;
  }

  const std::string staging = version + "/" + kStagingName;
  try {
    remove_quietly(staging);  // left by an install that was cut short
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) throw GrammarError("mkdir variant: " + ec.message());
    downloads::ThrottledReporter unpack(events, kInstallEvent, kVariant);
    extract_zip_into_with_progress(archive, staging, [&](uint64_t d, uint64_t t) { unpack(d, t); });
    // Tested before the swap, so an incomplete unpack never displaces the installed variant.
    if (!variant_folder_complete(staging)) throw GrammarError("grammar runtime incomplete");
    swap_into_place(staging, variant, version + "/" + kRetiredName);
  } catch (...) {
    remove_quietly(staging);
    ::unlink(archive.c_str());
    throw;
  }
  ::unlink(archive.c_str());
}

void gc_old_versions() {
  std::string root;
  try {
    root = grammar_root();
  } catch (const std::exception&) {
    return;
  }
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return;
  // Names are gathered first and deleted after the directory is closed, since removing entries
  // during readdir can change what it returns.
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (lossy_utf8(name) == kRuntimeVersion) continue;
    struct stat st {};
    const std::string path = root + "/" + name;
    // stat follows links, so a link to a folder is listed too; remove_all then deletes the link
    // and leaves its target.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) doomed.push_back(path);
  }
  ::closedir(dir);
  for (const auto& path : doomed) remove_quietly(path);
}

}  // namespace vm::grammar
