/*
 * Manages the temporary folders of an export rendered in chunks and joins the chunks into one MP4.
 * prepare_chunk_dir makes the folder and names the files, run_concat has FFmpeg copy them together
 * in the given order, and cleanup_chunk_dir deletes the folder afterwards. Paths coming back from
 * outside are checked by check_chunk_path and resolve_cleanable_temp_dir, which compare canonical
 * folders with the temporary folder. Failures from the helpers are rethrown as ChunkError.
 * run_concat takes its paths as given and does not call check_chunk_path.
 */
#include "export/video_export/chunks.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "export/export_output/export_output.hpp"
#include "export/export_output/input_args.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/text.hpp"
#include "export/video_export/band_data.hpp"

namespace fs = std::filesystem;

namespace vm::video_export {

namespace {

constexpr size_t kConcatTailLines = 20;

bool has_control_character(const std::string& s) {
  // Read as unsigned, so UTF-8 bytes of 0x80 and above are not negative and do not count as
  // control characters.
  for (unsigned char ch : s)
    if (ch < 0x20 || ch == 0x7f) return true;
  return false;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string system_temp_folder() {
  std::error_code ec;
  auto dir = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : dir.string();
}

Json to_json(const ChunkDirInfo& info) {
  Json out = Json::object();
  out["dir"] = lossy_utf8(info.dir);
  Json paths = Json::array();
  for (const auto& p : info.paths) paths.push_back(lossy_utf8(p));
  out["paths"] = std::move(paths);
  return out;
}

// Three digits are a minimum: 7 gives chunk_007.mp4 and 1000 gives chunk_1000.mp4.
std::string chunk_file_name(uint32_t index) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "chunk_%03u.mp4", index);
  return buf;
}

ChunkDirInfo prepare_chunk_dir(uint32_t chunk_count) {
  if (chunk_count == 0) throw ChunkError("chunk_count doit être > 0");
  ChunkDirInfo info;
  try {
    info.dir = make_private_temp_folder("velmaris-chunks-");
  } catch (const BandDataError& e) {
    throw ChunkError(e.what());
  }
  info.paths.reserve(chunk_count);
  // These are names only; no chunk file is created here.
  for (uint32_t i = 0; i < chunk_count; ++i) info.paths.push_back(info.dir + "/" + chunk_file_name(i));
  return info;
}

// Inside single quotes a quote cannot be escaped, so the quoting is closed, an escaped quote added
// and the quoting reopened: a'b.mp4 becomes file 'a'\''b.mp4'. A line break is not escaped;
// check_chunk_path refuses such paths.
std::string concat_list_line(const std::string& path) {
  std::string escaped;
  for (char ch : path) {
    if (ch == '\'')
      escaped += "'\\''";
    else
      escaped += ch;
  }
  return "file '" + escaped + "'\n";
}

void check_chunk_path(const std::string& path, const std::string& temp_folder) {
  const auto refuse = [&] { throw ChunkError("Chemin refusé : " + path); };
  if (has_control_character(path)) refuse();
  const fs::path p(path);
  if (!p.is_absolute() || !p.has_filename() || p.filename() == "." || p.filename() == "..") refuse();
  std::error_code ec;
  // Resolves links and ".." before the comparison. The folder has to exist, while the chunk file
  // itself need not.
  const fs::path folder = fs::canonical(p.parent_path(), ec);
  if (ec) refuse();
  const fs::path temp = fs::canonical(temp_folder, ec);
  if (ec) refuse();
  // The folder must be a direct child of the temporary folder:
  // /tmp/velmaris-chunks-1-a/chunk_000.mp4 passes, and the same file one folder deeper is refused.
  if (folder.parent_path() != temp || !starts_with(folder.filename().string(), "velmaris-chunks-")) refuse();
}

void run_concat(const std::vector<std::string>& chunk_paths, const std::string& output, const std::string& ffmpeg,
                const std::atomic<bool>& cancel) {
  // FFmpeg writes to the path of this object, and the requested output is touched only by
  // publish() at the end. It is optional so that it can be built inside the try and outlive it.
  std::optional<export_output::ExportOutput> render;
  try {
    render.emplace(export_output::ExportOutput::with_suffix(export_output::OutputKind::Video, ".mp4"));
  } catch (const std::exception& e) {
    throw ChunkError(e.what());
  }
  std::string list_folder;
  try {
    list_folder = make_private_temp_folder("velmaris-concat-");
  } catch (const BandDataError& e) {
    throw ChunkError(e.what());
  }
  // Deletes the list folder on every exit, including the throws below.
  struct FolderRemover {
    std::string folder;
    ~FolderRemover() { remove_folder(folder); }
  } remover{list_folder};
  const std::string list = list_folder + "/chunks.txt";
  {
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    for (const auto& p : chunk_paths) out << concat_list_line(p);
    // The stream buffers its writes, so a full disk may show only after this flush. The enclosing
    // block then closes the file before FFmpeg reads it.
    out.flush();
    if (!out) throw ChunkError("Écriture " + list + " impossible: " + os_error_text(errno ? errno : EIO));
  }
  // The concat demuxer refuses absolute paths by default, and the list is made of them; the 0
  // lifts that rule.
  std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe", "0"};
  for (auto& a : export_output::local_input_whitelist()) args.push_back(a);
  // The streams are copied without encoding, so the chunks need matching codec settings. faststart
  // moves the index to the front of the file.
  args.insert(args.end(), {"-i", list, "-c", "copy", "-movflags", "+faststart", lossy_utf8(render->path())});
  ChildProcess child;
  try {
    child = spawn_ffmpeg(ffmpeg, args);
  } catch (const std::system_error& e) {
    throw ChunkError("Lancement ffmpeg concat impossible: " + os_error_text(e.code().value()));
  }
  FfmpegErrorTail tail(kConcatTailLines);
  FfmpegWaitOutcome outcome;
  try {
    outcome = wait_for_ffmpeg_process(child, cancel, [&tail](std::string line) { tail.push(std::move(line)); });
  } catch (const std::exception& e) {
    throw ChunkError(e.what());
  }
  // Removed early, as FFmpeg has finished with the list. The remover's second attempt finds
  // nothing and its error is ignored.
  remove_folder(list_folder);
  // Tested before the exit status, because a stopped FFmpeg may also report failure and would hide
  // the cancel.
  if (outcome.cancelled()) throw ChunkError("cancelled");
  if (!outcome.status.success())
    throw ChunkError("FFmpeg concat a échoué (code " + exit_status_text(outcome.status.code) + ")\n--- stderr ---\n" +
                     tail.last_lines(kConcatTailLines));
  try {
    render->publish(output, cancel);
  } catch (const std::exception& e) {
    throw ChunkError(e.what());
  }
}

std::optional<std::string> resolve_cleanable_temp_dir(const std::string& dir, const std::string& temp_folder) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) {
    // A folder that is already gone is not an error: nullopt tells the caller there is nothing to
    // delete.
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    throw ChunkError("canonicalize: " + os_error_text(ec.value()));
  }
  const fs::path temp = fs::canonical(temp_folder, ec);
  if (ec) throw ChunkError("canonicalize temp: " + os_error_text(ec.value()));
  const std::string name = canonical.filename().string();
  const bool named = is_valid_utf8(name) && (starts_with(name, "velmaris-chunks-") || starts_with(name, "velmaris-share-"));
  // Name and parent are taken from the canonical path, so a link is judged by its target. The path
  // returned is that canonical one, not the text received.
  if (named && canonical.parent_path() == temp && fs::is_directory(canonical, ec)) return canonical.string();
  throw ChunkError("Chemin refusé : " + dir);
}

void cleanup_chunk_dir(const std::string& dir) {
  if (dir.empty()) return;
  const auto folder = resolve_cleanable_temp_dir(dir, system_temp_folder());
  if (!folder) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);
  // A folder that disappeared during the removal counts as deleted.
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw ChunkError("Suppression du dossier temp impossible: " + os_error_text(ec.value()));
}

}  // namespace vm::video_export
