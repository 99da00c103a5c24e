/*
 * Downloads the FFmpeg archive, checks its digest, unpacks it and swaps the result into the
 * install folder. download_ffmpeg drives the steps in a fixed order: transfer, SHA-256, extraction
 * into a staging folder beside the final one, trial runs of both tools, flush to disk, then the
 * renames. A step that fails throws FfmpegError, and the final name is touched only after all the
 * checks have passed. Progress goes out as events whose loss does not disturb the work, while the
 * hashing and extraction helpers report through an optional callback instead.
 */
#include "engines/ffmpeg/install.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/downloads/resumable.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/settings.hpp"

namespace vm {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBlock = 262'144;
constexpr std::size_t kCopyBuffer = 1'048'576;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::string errno_text(int e) { return os_error_text(e); }
std::string ec_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// Owns one descriptor for a scope. A negative fd means there is nothing to close, which is how a
// failed open or an explicit early close is represented.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// A best-effort flush: a path that cannot be opened is skipped and the result of fsync is not
// looked at. Flushing a directory makes the names inside it durable, which flushing the files
// alone does not.
void fsync_path(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Errors are dropped so that cleanup inside a catch block cannot replace the exception being
// passed on. A missing tree is no error either.
void remove_tree_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Events

void emit_download(host::EventBus& events, uint64_t bytes, uint64_t total) {
  Json payload = Json::object();
  payload["phase"] = "downloading";
  payload["bytes"] = bytes;
  payload["total"] = total;
  // An exception from the event bus stops here, so a listener's failure cannot break off the
  // transfer that is reporting.
  try {
    events.emit("ffmpeg-progress", std::move(payload));
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------------
// Transfer

namespace {

// The install's texts for the shared transfer's failures.
std::string transfer_failure_text(const downloads::DownloadError& e, const std::string& url) {
  using Failure = downloads::DownloadError::Failure;
  switch (e.failure) {
    case Failure::Address:
      return "HTTP get failed: only HTTPS addresses are allowed: " + e.detail;
    case Failure::Redirect:
      return "HTTP get failed: redirect to a non-HTTPS address refused: " + e.detail;
    case Failure::Client:
      return "HTTP get failed: cannot create the HTTP client";
    case Failure::Status:
      return "download status " + http_status_text(e.status) + ": " + url;
    case Failure::Request:
      return "HTTP get failed: " + e.detail;
    case Failure::Body:
      return "download chunk: " + e.detail;
    case Failure::TooBig:
      return "download larger than " + std::to_string(kFfmpegArchiveCeiling) + " bytes: " + url;
    // Failures without a text of their own keep the message the transfer gave them.
    default:
      return e.what();
  }
}

}  // namespace

void download_zip(host::EventBus& events, const std::string& url, const std::string& temp_path,
                  const FfmpegSetupConfig& config) {
  downloads::DownloadPolicy policy;
  // HTTPS only; plain http only to the loopback origins that the test build may name.
  policy.allow_loopback = loopback_origin_address(url);
  policy.connect_timeout = config.connect_timeout;
  policy.low_speed_bytes = config.low_speed_bytes;
  policy.low_speed_time = config.low_speed_time;
  // The transfer wants a cancel flag; this one stays false, so the installation cannot be
  // cancelled through it.
  const std::atomic<bool> never_cancel{false};
  uint64_t bytes = 0, total = 0;
  // Lets the first report through at once. Without it, a report within 100 ms of the start would
  // be held back, because last begins at the current time.
  bool first = true;
  auto last = std::chrono::steady_clock::now();
  try {
    downloads::download_within(
        url, kFfmpegArchiveCeiling, temp_path,
        [&](uint64_t done, uint64_t of) {
          // The counts are saved before the throttle may return, so the closing event below
          // carries the newest figures even when their own report was dropped.
          bytes = done;
          total = of;
          const auto now = std::chrono::steady_clock::now();
          // Reports arriving at 0, 40 and 120 ms produce events at 0 and 120 ms; the middle one is
          // only remembered.
          if (!first && now - last < kProgressInterval) return;
          first = false;
          last = now;
          emit_download(events, done, of);
        },
        never_cancel, policy);
  } catch (const downloads::DownloadError& e) {
    // Only DownloadError is reworded here; other exceptions pass through unchanged.
    throw FfmpegError(transfer_failure_text(e, url));
  }
  // Sent outside the throttle, and only after a transfer that did not throw. Both numbers are 0 if
  // no report ever came.
  emit_download(events, bytes, total);
}

// ---------------------------------------------------------------------------------------------
// SHA-256

void verify_sha256_file_with_progress(const std::string& path, const std::string& expected,
                                      const ByteProgress& progress) {
  static std::once_flag once;
  // SHA-256 works without it; sodium_init only selects the fastest implementations.
  std::call_once(once, [] { [[maybe_unused]] const int ready = sodium_init(); });

  // The length serves the progress reports only. If stat fails it stays 0 and the hash is still
  // computed over the whole file.
  uint64_t length = 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) length = static_cast<uint64_t>(st.st_size);

  FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) throw FfmpegError("open " + path + " for hashing: " + errno_text(errno));

  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(kHashBlock);
  uint64_t done = 0;
  for (;;) {
    const ssize_t n = ::read(f.fd, block.data(), block.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; the block is simply asked for again.
      if (errno == EINTR) continue;
      throw FfmpegError("read " + path + " for hashing: " + errno_text(errno));
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
    done += static_cast<uint64_t>(n);
    if (progress) progress(done, length);
  }
  // For an empty file the loop reports nothing, so this (0, 0) is its single report.
  if (progress) progress(length, length);

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static const char* kHex = "0123456789abcdef";
  std::string got;
  got.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    // High half first, as hex digests are written: the byte 0xAF becomes "af".
    got += kHex[b >> 4];
    got += kHex[b & 0xF];
  }

  // A length difference settles the result before the loop, which therefore never reads past the
  // end of expected. Only expected is folded to lower case, since got is built from lower-case
  // digits.
  bool same = got.size() == expected.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) {
    char e = expected[i];
    if (e >= 'A' && e <= 'Z') e = static_cast<char>(e - 'A' + 'a');
    same = e == got[i];
  }
  if (!same) throw FfmpegError("SHA256 mismatch: expected " + expected + ", got " + got);
}

// ---------------------------------------------------------------------------------------------
// ZIP extraction

namespace {

// ZIP marks a folder entry by a trailing separator. The backslash counts too, in line with
// is_unsafe_name, which splits on both.
bool is_folder_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// A name that could land outside the destination: empty, rooted, a drive letter, or a "..".
bool is_unsafe_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  // A drive letter: ":" as the second character (the first may take several bytes).
  std::size_t second = 1;
  while (second < name.size() && (static_cast<unsigned char>(name[second]) & 0xC0) == 0x80) ++second;
  if (second < name.size() && name[second] == ':') return true;
  std::size_t start = 0;
  // Compares whole components, not substrings: "a/../b" is refused at its second component, while
  // "a..b/c" passes.
  for (;;) {
    const std::size_t sep = name.find_first_of("/\\", start);
    if (name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start) == "..")
      return true;
    if (sep == std::string_view::npos) return false;
    start = sep + 1;
  }
}

// The Unix permission bits an entry carries, as its external attributes give them.
std::optional<uint32_t> entry_unix_mode(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) return std::nullopt;
  // Without attributes there is no mode to apply, and the extracted file keeps the one it was
  // created with.
  if (attr == 0) return std::nullopt;
  // Unix archivers put st_mode in the upper 16 bits: 0x81ED0000 gives 0x81ED, which is octal
  // 0100755.
  if (opsys == ZIP_OPSYS_UNIX) return attr >> 16;
  if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS) {
    if (attr & 0x10) return 040775u;
    uint32_t mode = 0100664u;
    // The DOS read-only bit removes the write permissions: 0664 masked with 0555 leaves 0444.
    if (attr & 0x01) mode &= 0555u;
    return mode;
  }
  return std::nullopt;
}

// zip_discard closes the archive without writing anything back, which suits one that is only read.
struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

// Takes the reason from the archive handle's last error, so it must be called before the next
// libzip call on that handle.
std::string entry_error(zip_uint64_t index, zip_t* za) {
  return "zip entry " + std::to_string(index) + ": " + zip_strerror(za);
}

}  // namespace

void extract_zip_into_with_progress(const std::string& archive, const std::string& destination,
                                    const ByteProgress& progress) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FfmpegError("open zip: " + errno_text(errno));
  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY, &zerr));
  // libzip takes over the descriptor only on success. On failure it is still ours and has to be
  // closed here; after success za closes it.
  if (!za) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, zerr);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw FfmpegError("read zip archive: " + why);
  }

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  // Opens entry `index` for reading (an encrypted entry or an unknown method fails here).
  const auto open_entry = [&](zip_uint64_t index, zip_stat_t& st) {
    // Clears the valid mask, so the ZIP_STAT_ checks below can tell which fields libzip filled in.
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, ZIP_FL_ENC_STRICT, &st) != 0) throw FfmpegError(entry_error(index, za.get()));
    std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za.get(), index, 0));
    if (!zf) throw FfmpegError(entry_error(index, za.get()));
    return zf;
  };

  // First pass: the total, so progress has a fixed end. Every entry is opened once, so an
  // unreadable one fails the extraction before anything is written.
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    (void)open_entry(static_cast<zip_uint64_t>(i), st);
    const char* name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    // Adds up uncompressed sizes, the same unit in which the second pass counts done. Folders
    // contribute nothing.
    if (!is_folder_name(name) && (st.valid & ZIP_STAT_SIZE)) total += st.size;
  }

  std::vector<char> buffer(kCopyBuffer);
  uint64_t done = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    // Declared inside the loop, so each entry is closed before the next one opens and before za is
    // discarded.
    auto zf = open_entry(index, st);
    const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_STRICT);
    if (!raw) throw FfmpegError(entry_error(index, za.get()));
    const std::string name = raw;
    // Checked before the name is joined to the destination. Entries handled earlier in the loop
    // are already on disk by then, so clearing them away is up to the caller.
    if (is_unsafe_name(name)) throw FfmpegError("unsafe path in zip: " + name);

    const std::string out = destination + "/" + name;
    std::error_code ec;
    if (is_folder_name(name)) {
      fs::create_directories(out, ec);
      if (ec) throw FfmpegError("mkdir " + out + ": " + ec_text(ec));
      continue;
    }

    const std::string parent = fs::path(out).parent_path().string();
    // An archive need not list a folder before the files in it, so each file makes sure of its own
    // parent. An existing folder is fine.
    fs::create_directories(parent, ec);
    if (ec) throw FfmpegError("mkdir parent " + parent + ": " + ec_text(ec));

    // Created with 0666 less the umask. O_TRUNC means that of two entries with the same name the
    // later one replaces the content of the earlier.
    FdCloser file{::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.fd < 0) throw FfmpegError("create " + out + ": " + errno_text(errno));
    for (;;) {
      // The reader checks the entry's CRC-32 at its end and fails the last read on a mismatch.
      const zip_int64_t n = zip_fread(zf.get(), buffer.data(), buffer.size());
      if (n < 0) throw FfmpegError("read " + name + ": " + zip_file_strerror(zf.get()));
      if (n == 0) break;
      // A non-zero result is the errno of the failed write, so the text is built from it and not
      // from the global errno.
      if (const int e = downloads::write_all(file.fd, buffer.data(), static_cast<std::size_t>(n)))
        throw FfmpegError("write " + out + ": " + errno_text(e));
      done += static_cast<uint64_t>(n);
      if (progress) progress(done, total);
    }
    // The descriptor is taken out of the guard first, so it is not closed a second time. The
    // result matters because a file system may report a delayed write error only at close.
    if (::close(std::exchange(file.fd, -1)) != 0) throw FfmpegError("write " + out + ": " + errno_text(errno));

    // The mask drops the file type along with the setuid, setgid and sticky bits. A failed chmod
    // is ignored.
    if (const auto mode = entry_unix_mode(za.get(), index)) (void)::chmod(out.c_str(), *mode & 0777);
  }
  // Brings the progress to its end even for an archive with no file data.
  if (progress) progress(total, total);
}

void extract_zip_into(const std::string& archive, const std::string& destination) {
  // nullptr makes an empty std::function, which the extraction tests before each call.
  extract_zip_into_with_progress(archive, destination, nullptr);
}

void extract_zip(host::EventBus& events, const std::string& archive, const std::string& destination) {
  emit_phase(events, "extracting");
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) throw FfmpegError("create dest dir: " + ec_text(ec));
  extract_zip_into(archive, destination);
}

void post_extract(const std::string& folder) {
  // An archive with DOS attributes leaves its files at 0664 or 0444, which cannot be executed, so
  // this has to run before validate_binary starts the tools.
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FfmpegError("metadata " + path + ": " + errno_text(errno));
    if (::chmod(path.c_str(), 0755) != 0) throw FfmpegError("chmod " + path + ": " + errno_text(errno));
  }
}

// ---------------------------------------------------------------------------------------------
// The installation

FfmpegPaths download_ffmpeg(host::EventBus& events, const FfmpegSetupConfig& config) {
  const std::string install = appdata_ffmpeg_dir(config);
  const fs::path install_path(install);
  if (!install_path.has_parent_path() || install_path.parent_path() == install_path)
    throw FfmpegError("appdata bin dir has no parent");
  // The staging folder and the archive live in the same parent as the install folder, which keeps
  // the later renames within one directory.
  const std::string bin = install_path.parent_path().string();
  const std::string temp_zip = bin + "/" + kFfmpegTempArchiveName;
  const std::string staging = bin + "/" + kFfmpegStagingName;

  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) throw FfmpegError("mkdir for temp zip: " + ec_text(ec));
  ::unlink(temp_zip.c_str());

  // A failure here leaves directly: the earlier install has not been touched and there is no
  // staging folder from this run to remove.
  download_zip(events, config.download_origin + kFfmpegArchivePath, temp_zip, config);

  emit_phase(events, "verifying");
  try {
    // Runs before extraction, so only an archive with the expected digest is unpacked. On a
    // mismatch it is deleted, and the next call fetches it anew.
    verify_sha256_file_with_progress(temp_zip, config.archive_sha256, nullptr);
  } catch (...) {
    ::unlink(temp_zip.c_str());
    throw;
  }

  // The new install is put together beside the install folder and only renamed into place once
  // complete and checked, so a failure never leaves a half folder under the final name.
  remove_tree_quietly(staging);
  try {
    extract_zip(events, temp_zip, staging);
  } catch (...) {
    remove_tree_quietly(staging);
    throw;
  }
  ::unlink(temp_zip.c_str());

  std::string version;
  try {
    // Presence first: an archive with the tools in a sub-folder is named as such rather than
    // as a failed permission change.
    const std::string ffmpeg = staging + "/ffmpeg";
    const std::string ffprobe = staging + "/ffprobe";
    struct stat a {}, b {};
    // stat follows symbolic links, so a link to a regular file counts as present.
    if (::stat(ffmpeg.c_str(), &a) != 0 || !S_ISREG(a.st_mode) || ::stat(ffprobe.c_str(), &b) != 0 ||
        !S_ISREG(b.st_mode))
      throw FfmpegError("extracted zip missing ffmpeg or ffprobe in " + install);
    post_extract(staging);
    // Running the tools from the staging folder proves they start on this machine before the
    // existing install is moved.
    auto v = validate_binary(ffmpeg, FfmpegTool::Ffmpeg, config.probe_timeout);
    if (!v) throw FfmpegError("extracted ffmpeg failed version check");
    if (!validate_binary(ffprobe, FfmpegTool::Ffprobe, config.probe_timeout))
      throw FfmpegError("extracted ffprobe failed version check");
    version = std::move(*v);

    const std::string version_file = staging + "/.version";
    {
      // The marker is best effort: if it cannot be created or written, the installation goes on.
      // It records the pinned version, whereas the returned record holds what ffmpeg itself
      // printed.
      FdCloser f{::open(version_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
      if (f.fd >= 0 && downloads::write_all(f.fd, kFfmpegPinnedVersion, std::string_view(kFfmpegPinnedVersion).size()) == 0)
        ::fsync(f.fd);
    }
    // Contents are flushed before the rename, so that after a power cut the final name should not
    // lead to files whose data never reached the disk.
    fsync_path(ffmpeg, false);
    fsync_path(ffprobe, false);
    fsync_path(staging, true);

    // An earlier (refused) install is moved aside, the new one renamed in, the old one removed.
    const std::string old = bin + "/ffmpeg-old.tmp";
    // A leftover from an interrupted run would block the move below, because a directory cannot be
    // renamed over one that is not empty.
    remove_tree_quietly(old);
    bool moved_old = false;
    if (fs::exists(install_path, ec)) {
      fs::rename(install, old, ec);
      if (ec) {
        // If the old install cannot be moved aside it is deleted instead, to free the name; there
        // is then nothing to restore should the next rename fail.
        remove_tree_quietly(install);
      } else {
        moved_old = true;
      }
    }
    fs::rename(staging, install, ec);
    if (ec) {
      // Puts the previous install back when the new one could not take its place. The error thrown
      // is still that of the failed rename.
      if (moved_old) {
        std::error_code back;
        fs::rename(old, install, back);
      }
      throw FfmpegError("rename " + staging + " to " + install + ": " + ec_text(ec));
    }
    // Makes the renames themselves durable; the old tree is deleted only after this.
    fsync_path(bin, true);
    remove_tree_quietly(old);
  } catch (...) {
    // Does nothing once the rename has succeeded, as the staging name no longer exists.
    remove_tree_quietly(staging);
    throw;
  }

  // The paths are formed again under the final folder, since those used for the checks pointed
  // into staging. A build without zscale is still returned, with the flag false.
  const std::string ffmpeg = install + "/ffmpeg";
  const bool zscale = detect_zscale(ffmpeg, config.probe_timeout);
  return FfmpegPaths{ffmpeg, install + "/ffprobe", std::move(version), FfmpegSource::Downloaded, zscale};
}

}  // namespace vm
