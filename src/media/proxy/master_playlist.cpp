/*
 * Adds stem audio tracks to an HLS folder already in the cache, and tells whether a master
 * playlist is ready to play. add_stem_rendition checks the request, reserves the folder in the job
 * registry and hands over to ensure_audio_renditions, which encodes only the stems whose playlist
 * or stamp is out of date and then replaces the master. Afterwards the folder keeps its key or
 * moves to one computed from the stem set, and the cache index follows. The master and the stamps
 * are written under a temporary name and renamed, so a reader does not meet a half-written one.
 */
#include "media/proxy/master_playlist.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "engines/ffmpeg/error_summary.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/text.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "media/proxy/cache.hpp"
#include "media/proxy/commands.hpp"
#include "media/proxy/error.hpp"
#include "media/proxy/jobs.hpp"
#include "media/proxy/transcode.hpp"
#include "storage/stems/stem_id.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/commands.hpp"

namespace fs = std::filesystem;

namespace vm::proxy {

namespace {

// A stem encode is a few minutes of audio at most; the bound only stops a stalled FFmpeg.
constexpr std::chrono::minutes kStemEncodeTimeout{30};

using ffmpeg_text::split_lines;

// Gives nullopt when the file cannot be opened or read, with the errno value in `error` if the
// caller passed one. An empty file is not a failure: it gives an empty string.
std::optional<std::string> read_text_file(const std::string& path, int* error = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = errno;
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    if (error) *error = EIO;
    return std::nullopt;
  }
  return ss.str();
}

// FFmpeg writes the end tag when it finishes a playlist, so a playlist left by an interrupted
// encode has none and counts as not done.
bool has_endlist(const std::string& playlist) {
  auto text = read_text_file(playlist);
  if (!text) return false;
  for (const auto& line : split_lines(*text))
    if (ffmpeg_text::trim(line) == "#EXT-X-ENDLIST") return true;
  return false;
}

std::string stamp_text(const FileStamp& s) { return std::to_string(s.mtime) + ":" + std::to_string(s.size); }

std::string stamp_path(const std::string& folder, const std::string& stem_id) {
  return folder + "/" + stem_variant_name(stem_id) + ".source";
}

// An unreadable stem or a missing stamp counts as a mismatch, which leads to a new encode. The
// trim drops the newline that write_stem_stamp adds.
bool stamp_matches(const std::string& folder, const StemInput& stem) {
  auto current = file_stamp(stem.path);
  auto kept = read_text_file(stamp_path(folder, stem.stem_id));
  return current && kept && ffmpeg_text::trim(*kept) == stamp_text(*current);
}

// Writes `text` to `tmp` and fsyncs it; throws the system's reason.
void write_synced(const std::string& tmp, const std::string& text) {
  // O_TRUNC discards whatever an interrupted earlier write left under the temporary name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  std::string_view rest = text;
  while (!rest.empty()) {
    // write may accept only part of the text, so the loop drops what was taken and continues with
    // the rest.
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is saved first because close can overwrite errno.
      const int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category());
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The data must reach the disk before the caller renames the file, or a crash could leave the
  // final name pointing at incomplete content.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category());
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category());
}

// The key becomes a folder name below the cache directory. Allowing only ASCII letters and digits
// rules out "/" and "..", so the path cannot leave that directory.
bool is_key_text(const std::string& key) {
  if (key.empty()) return false;
  for (unsigned char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}


// Two additions to one folder would race on its master playlist and stem files.
std::mutex& stem_additions_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// True once a variant tag is followed by a line that is neither blank nor a comment, which is the
// variant's address. A master cut off right after the tag is therefore still incomplete.
bool master_playlist_complete(const std::string& master_path) {
  auto text = read_text_file(master_path);
  if (!text) return false;
  bool seen_variant = false;
  for (const auto& line : split_lines(*text)) {
    if (!seen_variant) {
      if (line.starts_with("#EXT-X-STREAM-INF")) seen_variant = true;
      continue;
    }
    const std::string_view t = ffmpeg_text::trim(line);
    if (!t.empty() && t.front() != '#') return true;
  }
  return false;
}

// Returns the text unchanged when the name or the address is already listed, so repeated calls add
// no duplicates. Otherwise the new line goes before the first variant, behind audio lines inserted
// earlier, or at the end if there is no variant.
std::string insert_audio_media_line(const std::string& master, const std::string& name, const std::string& uri) {
  // FFmpeg names the renditions it writes itself "audio_<n>": their address tells them too.
  if (master.find("NAME=\"" + name + "\"") != std::string::npos ||
      master.find("URI=\"" + uri + "\"") != std::string::npos)
    return master;
  const std::string media = "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_audio\",NAME=\"" + name +
                            "\",LANGUAGE=\"und\",AUTOSELECT=YES,DEFAULT=NO,URI=\"" + uri + "\"\n";
  std::string out;
  bool placed = false;
  for (const auto& line : split_lines(master)) {
    if (!placed && line.starts_with("#EXT-X-STREAM-INF")) {
      out += media;
      placed = true;
    }
    out += line;
    out += '\n';
  }
  if (!placed) out += media;
  return out;
}

// The alias ends up in file names and playlist attributes, so an id that is empty, longer than 64
// bytes or has other characters is replaced by "h" and 32 hash digits. A plain id such as "vocals"
// is kept, giving "stem_vocals" and the playlist "output_stem_vocals.m3u8".
std::string stem_alias(const std::string& stem_id) {
  bool plain = !stem_id.empty() && stem_id.size() <= 64;
  for (unsigned char c : stem_id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'))
      plain = false;
  return plain ? stem_id : "h" + sha256_hex(stem_id).substr(0, 32);
}

std::string stem_variant_name(const std::string& stem_id) { return "stem_" + stem_alias(stem_id); }

// With no readable stem file no stamp is written, and a later check then compares against whatever
// stamp is there.
void write_stem_stamp(const std::string& folder, const std::string& stem_id, const std::string& stem_path) {
  if (auto stamp = file_stamp(stem_path)) write_stem_stamp(folder, stem_id, stamp->mtime, stamp->size);
}

void write_stem_stamp(const std::string& folder, const std::string& stem_id, uint64_t mtime, uint64_t size) {
  const std::string target = stamp_path(folder, stem_id);
  try {
    // A failure is ignored because the stamp only saves work: without a matching one, the next
    // addition encodes the stem again.
    write_synced(target + ".tmp", stamp_text(FileStamp{mtime, size}) + "\n");
    ::rename((target + ".tmp").c_str(), target.c_str());
  } catch (const std::exception&) {
  }
}

// The master is changed in memory and written once after the last stem, so a failed encode leaves
// the one on disk untouched. Stems finished before the failure keep their playlist and stamp and
// are reused by the next call.
void ensure_audio_renditions(const std::string& folder, const std::vector<StemInput>& stems,
                             const std::string& ffmpeg) {
  const std::string master_path = folder + "/master.m3u8";
  int err = 0;
  auto master = read_text_file(master_path, &err);
  if (!master) throw ProxyError("read master: " + os_error_text(err));

  for (const auto& stem : stems) {
    const std::string name = stem_variant_name(stem.stem_id);
    const std::string playlist = "output_" + name + ".m3u8";
    // Both tests are needed: the end tag shows that the encode finished, the stamp that it was
    // made from the stem file as it is now.
    if (!(has_endlist(folder + "/" + playlist) && stamp_matches(folder, stem))) {
      SpawnOptions o;
      o.argv = ffmpeg_argv(ffmpeg, {"-y", "-i", stem.path, "-vn", "-c:a", "aac", "-b:a", "256k", "-ac", "2", "-f",
                                    "hls", "-hls_time", "6", "-hls_playlist_type", "event", "-hls_flags",
                                    "independent_segments", "-hls_segment_filename",
                                    "segment_" + name + "_%03d.ts", playlist});
      // Running inside the folder lets the playlist and segment names be relative, so they stay
      // valid when the folder is renamed to a new key.
      o.cwd = folder;
      RunResult run;
      try {
        run = run_with_timeout(o, kStemEncodeTimeout);
      } catch (const std::system_error& e) {
        throw ProxyError("ffmpeg spawn: " + os_error_text(e.code().value()));
      }
      // No status means the time limit was reached. The playlist is removed on either kind of
      // failure so that it cannot pass for a finished one.
      if (!run.status || !run.status->success()) {
        ::unlink((folder + "/" + playlist).c_str());
        const std::string why = run.status ? ffmpeg_error_summary(lossy_utf8(run.err)) : "timed out";
        throw ProxyError("stem rendition ffmpeg failed: " + why);
      }
      write_stem_stamp(folder, stem.stem_id, stem.path);
    }
    *master = insert_audio_media_line(*master, name, playlist);
  }

  const std::string tmp = folder + "/master.m3u8.tmp";
  try {
    write_synced(tmp, *master);
  } catch (const std::system_error& e) {
    throw ProxyError("write master tmp: " + os_error_text(e.code().value()));
  }
  // The temporary file is in the same folder, so the rename replaces the master in one step.
  if (::rename(tmp.c_str(), master_path.c_str()) != 0) throw ProxyError("rename master: " + os_error_text(errno));
}

AddStemRenditionArgs read_add_stem_rendition_args(const Json& v) {
  AddStemRenditionArgs a;
  host::read_record(v, {"AddStemRenditionArgs", true},
                    {{"sourceKey", a.source_key},
                     {"sourcePath", a.source_path},
                     {"stemId", a.stem_id},
                     {"stemPath", a.stem_path},
                     {"allStems", a.all_stems, read_stem_paths, host::Presence::OptionalInMap}});
  return a;
}

namespace {

// Registry slots taken for folders that a stem addition rewrites, released (and the transcode
// queue woken, since a transcode waits while any slot is taken) when the addition ends.
class FolderHolds {
 public:
  // Without a registered ProxyState the holds do nothing.
  explicit FolderHolds(host::AppContext& app) : app_(app), state_(app.states().try_get<ProxyState>()) {}
  FolderHolds(const FolderHolds&) = delete;
  FolderHolds& operator=(const FolderHolds&) = delete;
  ~FolderHolds() {
    // Nothing was taken, so there is nothing to release and no reason to wake the queue.
    if (!state_ || ids_.empty()) return;
    for (const auto& id : ids_) release_job_slot(*state_->registry, id);
    try {
      try_spawn_next_queued(app_);
    } catch (const std::exception&) {
    }
  }
  // Throws ProxyError "remux still being written for this source: {job id}".
  void hold(const std::string& folder_name, const std::string& folder) {
    if (!state_) return;
    JobSlot slot;
    slot.kind = JobKind::Remux;
    slot.folder_name = folder_name;
    slot.key = folder_name;
    slot.folder = folder;
    const std::string id = "stems-" + folder_name;
    // The slot never gets a job; its presence alone makes reserve_slot answer InFlight to others
    // that want this folder. On refusal the id is not kept, so the destructor does not release
    // another job's slot.
    const Reservation r = reserve_slot(*state_->registry, id, std::move(slot), false);
    if (r.outcome != Reserve::Reserved) throw ProxyError("remux still being written for this source: " + r.job_id);
    ids_.push_back(id);
  }

 private:
  host::AppContext& app_;
  std::shared_ptr<ProxyState> state_;
  std::vector<std::string> ids_;
};

}  // namespace

// Returns the key under which the folder can be found afterwards, which may differ from the one
// passed in. Refusals are thrown as ProxyError.
std::string add_stem_rendition(host::AppContext& app, CacheState& cache, const FfmpegState& ffmpeg_state,
                               const AddStemRenditionArgs& args) {
  if (!is_key_text(args.source_key)) throw ProxyError("invalid source_key: " + debug_quoted(args.source_key));
  try {
    stems::validate_stem_id(args.stem_id);
    for (const auto& s : args.all_stems) stems::validate_stem_id(s.stem_id);
  } catch (const std::runtime_error& e) {
    throw ProxyError(e.what());
  }
  if (!is_regular_file(args.stem_path)) throw ProxyError("stem file not found: " + args.stem_path);
  const std::string folder = cache.dir() + "/" + args.source_key;
  if (!is_regular_file(folder + "/master.m3u8"))
    throw ProxyError("no cached remux for this source (master.m3u8 missing)");

  std::vector<StemInput> stems;
  bool listed = false;
  for (const auto& s : args.all_stems) {
    // Stems whose file has gone are left out, so one stale entry does not fail the whole addition.
    if (!is_regular_file(s.path)) continue;
    if (s.stem_id == args.stem_id) listed = true;
    stems.push_back({s.stem_id, s.path});
  }
  // The requested stem is added even when the caller's list omits it or is absent.
  if (!listed) stems.push_back({args.stem_id, args.stem_path});
  const std::string ffmpeg = ffmpeg_state.ffmpeg_path();

  std::lock_guard serial(stem_additions_mutex());
  // The remux folder, and the one of its new key, are held in the job registry while the stems
  // are added (released before `serial`): a remux or share job still writing either is refused,
  // not raced.
  FolderHolds holds(app);
  holds.hold(args.source_key, folder);
  // The encoding runs on a blocking task with its own copies of the arguments, and this call waits
  // for it below.
  auto done = app.runtime().run_blocking([folder, stems, ffmpeg] { ensure_audio_renditions(folder, stems, ffmpeg); });
  try {
    done.get();
  } catch (const ProxyError&) {
    throw;
  } catch (const std::exception& e) {
    throw ProxyError(std::string("join: ") + e.what());
  }

  // A transcode proxy is known by its source alone, so the player's hint stays valid: its stems
  // are added in place and its key kept. A remux is known by its stem set and moves.
  if (args.source_key == compute_source_key(args.source_path)) {
    // Only the entry's size and last use are refreshed; a folder without an entry gets none here.
    for (auto& [key, entry] : cache.list_entries()) {
      if (key != args.source_key) continue;
      entry.size_bytes = dir_size(folder);
      entry.last_used = now_secs();
      try {
        cache.record(key, entry);
      } catch (const std::exception&) {
        // The size is only a hint for eviction.
      }
    }
    return args.source_key;
  }

  const std::string new_key = compute_remux_key(args.source_path, stems);
  // The stem set gives the same key as before, so the folder is already in its place.
  if (new_key == args.source_key) return new_key;

  const std::string target = cache.dir() + "/" + new_key;
  // The target is held before it is emptied, so a job already writing there causes a refusal
  // instead of losing its files.
  holds.hold(new_key, target);
  // rename cannot replace a directory that still has content, so an older folder of that key must
  // go first.
  remove_tree(target);
  if (::rename(folder.c_str(), target.c_str()) != 0) throw ProxyError("re-key remux dir: " + os_error_text(errno));

  if (auto src = file_stamp(args.source_path)) {
    CacheEntry e;
    e.proxy_filename = new_key + "/master.m3u8";
    e.source_path = lossy_utf8(args.source_path);
    e.source_mtime = src->mtime;
    e.source_size = src->size;
    e.last_used = now_secs();
    e.size_bytes = dir_size(target);
    e.proxy_duration_sec = sum_playlist_duration(target + "/output_video.m3u8");
    try {
      cache.record(new_key, e);
      // The new key is passed as the one to keep, so making room does not evict the folder just
      // moved.
      cache.evict_to_fit({new_key});
    } catch (const std::exception&) {
      // The moved folder stays; the start-up sweep removes it when no entry names it.
    }
  }
  try {
    // The old key is dropped last, after its folder has moved away. A failure here does not undo
    // the move, so the new key is still returned.
    cache.invalidate(args.source_key);
  } catch (const std::exception&) {
  }
  return new_key;
}

}  // namespace vm::proxy
