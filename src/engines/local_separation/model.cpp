/*
 * Installs one separation model and reads the sample rate from its yaml. ensure_model waits for
 * the purge, finds the model in a fresh catalogue, takes that model's lock, then fetches the yaml,
 * the checkpoint and finally writes the version marker. Each file is built under a temporary name
 * in the same folder and renamed once complete, so a final name does not show a half-written file.
 * model_sample_rate uses the installed yaml only and asks no server.
 */
#include "engines/local_separation/model.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "engines/downloads/engine_dirs.hpp"
#include "engines/downloads/resumable.hpp"
#include "engines/ffmpeg/install.hpp"
#include "engines/local_separation/files.hpp"
#include "engines/local_separation/install_locks.hpp"
#include "engines/local_separation/manifest.hpp"
#include "engines/local_separation/runtime.hpp"
#include "velmaris/base/text.hpp"

namespace vm::local_separation {

namespace fs = std::filesystem;

namespace {

// Accepts digits with one optional leading plus. The limit is tested after each digit, so v is at
// most 4294967295 before the multiplication and cannot overflow 64 bits; "4294967296" gives
// nullopt.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

// A line search, not a YAML reading: indentation is ignored, so the key counts at any depth. "
// sample_rate: 44100" gives 44100, while "sample_rate: 44100 # Hz" is not a pure number and the
// search goes on to later lines.
std::optional<uint32_t> parse_sample_rate(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    constexpr std::string_view key = "sample_rate:";
    if (line.substr(0, key.size()) == key)
      if (auto v = parse_u32(trim_unicode(line.substr(key.size())))) return v;
    if (end == text.size()) break;
    pos = end + 1;
  }
  return std::nullopt;
}

void fetch_and_install_file(host::EventBus& events, const downloads::ServerConfig& server, const std::string& folder,
                            const std::string& name, const downloads::FileRef& file) {
  const std::string temp = folder + "/" + name + ".download.tmp";
  // Outside the try on purpose for the temporary file: a failed download does not reach the unlink
  // below, which only follows a failed check or rename.
  downloads::download_file_with_progress(events, file.url, file.bytes, temp, kModelDownloadEvent, name, server.policy);
  try {
    downloads::ThrottledReporter verify(events, kVerifyEvent, name);
    // The checksum must pass before the rename, or unchecked bytes would appear under the final
    // name.
    verify_sha256_file_with_progress(temp, file.sha256, [&](uint64_t d, uint64_t t) { verify(d, t); });
    const std::string final_path = folder + "/" + name;
    if (::rename(temp.c_str(), final_path.c_str()) != 0) throw LocalSepError("place " + name + ": " + os_error_text(errno));
  } catch (const std::exception& e) {
    ::unlink(temp.c_str());
    // Whatever the failure was, it leaves as a LocalSepError with the same text.
    throw LocalSepError(e.what());
  }
}

// Writes beside the marker, syncs, then renames over it, so a reader sees the old version or the
// new one. The first error is kept through the later steps and reported after the temporary file
// is removed.
void write_version_marker(const std::string& folder, const std::string& version, const std::string& prefix) {
  const std::string path = folder + "/.version";
  const std::string temp = folder + "/.version.tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw LocalSepError(prefix + os_error_text(errno));
  const char* p = version.data();
  std::size_t left = version.size();
  int err = 0;
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // write may take fewer bytes than asked, so the loop continues from where it stopped.
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // Synced before the rename; otherwise a crash could leave the new name pointing at content that
  // never reached the disk.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    throw LocalSepError(prefix + os_error_text(err));
  }
}

void ensure_model(host::EventBus& events, const downloads::ServerConfig& server, const std::string& model_id) {
  // Comes before any use of the id as a folder and file name.
  downloads::validate_id(model_id);
  // Must precede the creation of the folder, which a running purge could delete again.
  wait_for_purge();
  const Manifest manifest = fetch_manifest(server);
  const ModelEntry* entry = nullptr;
  for (const auto& m : manifest.models)
    if (m.id == model_id) {
      entry = &m;
      break;
    }
  if (!entry) throw LocalSepError("model not in manifest: " + model_id);
  const std::string models = downloads::models_dir();
  const std::string folder = models + "/" + model_id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw LocalSepError("mkdir model dir: " + os_error_text(ec.value()));
  std::lock_guard lock(model_install_lock(model_id));
  // Tested under the lock: a second caller for the same model waits, then finds it current and
  // returns without downloading.
  if (model_is_current(models, *entry)) return;
  fetch_and_install_file(events, server, folder, model_id + ".yaml", entry->files.yaml);
  fetch_and_install_file(events, server, folder, model_id + ".ckpt", entry->files.ckpt);
  // Written last, so an install that stops earlier leaves the previous marker or none and a new
  // version is not announced before its files are in place.
  write_version_marker(folder, entry->version, "write .version: ");
}

uint32_t model_sample_rate(const std::string& model_id) {
  downloads::validate_id(model_id);
  wait_for_purge();
  const std::string path = downloads::models_dir() + "/" + model_id + "/" + model_id + ".yaml";
  std::string text;
  int err = 0;
  // A model that was never installed ends here, with the system's text for the missing file.
  if (!read_whole_file(path, text, err)) throw LocalSepError("read yaml: " + os_error_text(err));
  if (!is_valid_utf8(text)) throw LocalSepError("read yaml: stream did not contain valid UTF-8");
  const auto rate = parse_sample_rate(text);
  if (!rate) throw LocalSepError("sample_rate not found in yaml");
  return *rate;
}

}  // namespace vm::local_separation
