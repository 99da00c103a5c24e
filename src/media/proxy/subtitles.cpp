/*
 * Extracts one subtitle track by running FFmpeg into a temporary folder and reading the resulting
 * file back as text. The folder object lives for the length of the call, so its destructor cleans
 * up after a normal return and after a throw alike. A failed start, a timeout, a failing exit, an
 * unreadable file and invalid UTF-8 each end in a ProxyError of their own.
 */
#include "media/proxy/subtitles.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engines/ffmpeg/error_summary.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/error.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/text.hpp"

namespace vm::proxy {

namespace {

// A folder only this user can enter, removed with its content when the call ends.
class PrivateTempDir {
 public:
  PrivateTempDir() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    std::string tmpl = base + "/velmaris_sub_XXXXXX";
    // mkdtemp replaces the XXXXXX inside the string itself, so tmpl holds the real path only after
    // this call.
    if (!::mkdtemp(tmpl.data())) throw ProxyError("create temp dir: " + os_error_text(errno));
    path_ = std::move(tmpl);  // mkdtemp makes it 0700
  }
  ~PrivateTempDir() {
    // The error_code overload keeps remove_all from reporting failure by an exception, which would
    // end the program if thrown from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::chrono::seconds subtitle_timeout(uint64_t file_size) {
  // Whole division: 99 MB adds nothing and 250 MB adds 2, for a bound of 32 s.
  return std::chrono::seconds(30) + std::chrono::seconds(file_size / 100'000'000);
}

std::string proxy_extract_subtitle_track(const FfmpegState& ffmpeg, const std::string& source, uint32_t subtitle_index,
                                         const std::string& codec, std::optional<std::chrono::milliseconds> bound) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) throw ProxyError("Fichier source introuvable : " + source);
  const std::chrono::milliseconds timeout = bound.value_or(subtitle_timeout(static_cast<uint64_t>(st.st_size)));
  const std::string ext = (codec == "ass" || codec == "ssa") ? "ass" : "srt";
  const std::string ffmpeg_path = ffmpeg.ffmpeg_path();

  PrivateTempDir dir;
  const std::string out = dir.path() + "/velmaris_sub_" + std::to_string(now_secs()) + "_" +
                          std::to_string(subtitle_index) + "." + ext;
  SpawnOptions options;
  // "0:s:N" counts among the subtitle streams only, from zero, so index 1 is the second subtitle
  // track whatever its overall stream number.
  options.argv = ffmpeg_argv(ffmpeg_path, {"-y", "-copyts", "-i", source, "-map", "0:s:" + std::to_string(subtitle_index),
                                           "-c:s", ext == "ass" ? "copy" : "srt", out});
  RunResult run;
  try {
    run = run_with_timeout(options, timeout);
  } catch (const std::system_error& e) {
    throw ProxyError("ffmpeg spawn : " + os_error_text(e.code().value()));
  }
  // An empty status means the time ran out, so it must be tested before the status is dereferenced
  // below.
  if (!run.status) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    throw ProxyError("Extraction de la piste de sous-titres échouée : délai de " + std::to_string(secs) +
                     " s dépassé");
  }
  if (!run.status->success())
    throw ProxyError("Extraction de la piste de sous-titres échouée : " +
                     ffmpeg_error_summary(lossy_utf8(run.err)));

  std::ifstream in(out, std::ios::binary);
  // A stream need not set errno when opening fails, so zero is reported as a missing file.
  if (!in) throw ProxyError("Lecture du fichier extrait impossible : " + os_error_text(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (!is_valid_utf8(text)) throw ProxyError("Lecture du fichier extrait impossible : stream did not contain valid UTF-8");
  return text;
}

}  // namespace vm::proxy
