/*
 * Gives a duplicated project its own copy of the files kept under the old project's id. Both ids
 * are checked first; then stems, clips and recordings are copied in turn, and a failure in one of
 * them throws and ends the run. The waveform, thumbnail and frame caches follow as best effort:
 * their failures are at most logged and do not change the answer. The answer names the new folder
 * of each asset kind that was copied and holds null for the others.
 */
#include "app/duplicate/project_duplicate.hpp"

#include <cstdio>

#include "storage/clips/clips_dir.hpp"
#include "storage/stems/stems_dir.hpp"
#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/project/project_id.hpp"
#include "storage/takes/recordings.hpp"
#include "media/thumbnails/thumbnail_paths.hpp"
#include "velmaris/base/text.hpp"
#include "media/waveform/waveform_paths.hpp"

namespace vm::storage {

namespace {

Json opt_text(const std::optional<std::string>& s) { return s ? Json(lossy_utf8(*s)) : Json(nullptr); }

// A missing, unreadable or empty folder answers false through the error code, so the caller skips
// it instead of failing.
bool lists_an_entry(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

void log_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
}

}  // namespace

Json DuplicateAssetsResult::to_json() const {
  Json out = Json::object();
  out["stemsDir"] = opt_text(stems_dir);
  out["clipsDir"] = opt_text(clips_dir);
  out["recordingsDir"] = opt_text(recordings_dir);
  return out;
}

void copy_dir_contents(const fs::path& source, const fs::path& destination) {
  // A missing source is no error, which lets the frames copy below run without a check of its own.
  if (!is_dir_follow(source)) return;
  create_dirs(destination);
  std::error_code ec;
  fs::directory_iterator it(source, ec), end;
  if (ec) throw std::system_error(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::system_error(ec);
    fs::path target = destination / it->path().filename();
    fs::file_status st = it->status(ec);  // follows links
    if (ec) throw std::system_error(ec);
    // status() follows links, so a link to a folder also counts as a directory here; is_symlink
    // keeps it out of the recursion, which could otherwise run in circles through a link to a
    // parent folder.
    if (fs::is_directory(st) && !it->is_symlink()) {
      copy_dir_contents(it->path(), target);
    } else {
      // A link to a folder cannot be copied as a file: the copy fails, as an ordinary copy would.
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) throw std::system_error(ec);
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it had
  // finished; only this check tells that error from a complete listing.
  if (ec) throw std::system_error(ec);
}

void copy_file_if_exists(const fs::path& source, const fs::path& destination) {
  if (!is_regular_follow(source)) return;
  if (destination.has_parent_path()) create_dirs(destination.parent_path());
  std::error_code ec;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::system_error(ec);
}

DuplicateAssetsResult duplicate_project_assets(const std::string& old_id, const std::string& new_id) {
  // The ids become path parts below, so both are checked before any folder is looked up or
  // created.
  for (const std::string* id : {&old_id, &new_id})
    if (auto refused = validate_project_id(*id)) throw StorageError(*refused);
  // Copying a folder onto itself would empty its files.
  if (old_id == new_id) throw StorageError("oldProjectId and newProjectId are the same: " + old_id);

  DuplicateAssetsResult result;

  std::string old_stems = stems::stems_dir(old_id);
  // With no stems to copy, no new folder is made and stemsDir stays null; clips follow the same
  // rule.
  if (lists_an_entry(old_stems)) {
    std::string new_stems = stems::stems_dir(new_id);
    try {
      copy_dir_contents(old_stems, new_stems);
    } catch (const std::exception& e) {
      throw StorageError("copy stems: " + io_error_text(e));
    }
    result.stems_dir = new_stems;
  }

  std::string old_clips = clips::clips_dir(old_id);
  if (lists_an_entry(old_clips)) {
    std::string new_clips = clips::clips_dir(new_id);
    try {
      copy_dir_contents(old_clips, new_clips);
    } catch (const std::exception& e) {
      throw StorageError("copy clips: " + io_error_text(e));
    }
    result.clips_dir = new_clips;
  }

  std::string old_recordings = recordings_dir(old_id);
  // Unlike stems and clips, existence is enough: an empty recordings folder is still created for
  // the new id and reported.
  if (exists_follow(old_recordings)) {
    std::string new_recordings = recordings_dir(new_id);
    try {
      create_dirs(new_recordings);
    } catch (const std::exception& e) {
      throw StorageError("create recordings dir: " + io_error_text(e));
    }
    try {
      copy_dir_contents(old_recordings, new_recordings);
    } catch (const std::exception& e) {
      throw StorageError("copy recordings: " + io_error_text(e));
    }
    result.recordings_dir = new_recordings;
  }

  struct CacheFile {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    std::string (*resolve)(const std::string&);
    const char* failure;
  };
  const CacheFile files[] = {
      {[](const std::string& id) { return waveform::resolve_waveform_path(id, "mix"); },
       "[duplicate] waveform copy failed: "},
      {[](const std::string& id) { return waveform::resolve_waveform_path(id, "voice"); },
       "[duplicate] waveform voice copy failed: "},
      {thumbnails::resolve_thumbnail_path, "[duplicate] thumbnail copy failed: "},
      {thumbnails::resolve_thumbnail_lock_path, "[duplicate] thumbnail lock copy failed: "},
  };
  for (const CacheFile& f : files) {
    std::string from, to;
    try {
      from = f.resolve(old_id);
      to = f.resolve(new_id);
    } catch (const std::exception&) {
      continue;  // an unresolvable cache path is skipped without a message
    }
    try {
      copy_file_if_exists(from, to);
    } catch (const std::exception& e) {
      log_line(f.failure + io_error_text(e));
    }
  }

  // The outer handler covers a thumbnails folder that cannot be resolved, passed over silently
  // like the cache paths above; the inner one logs a failed copy.
  try {
    fs::path frames = fs::path(thumbnails::resolve_thumbnails_dir()) / "frames";
    try {
      copy_dir_contents(frames / old_id, frames / new_id);
    } catch (const std::exception& e) {
      log_line(std::string("[duplicate] thumbnail frames copy failed: ") + io_error_text(e));
    }
  } catch (const std::exception&) {
  }
  return result;
}

void register_duplicate_commands(host::CommandTable& table) {
  table.add_async("duplicate_project_assets", [](host::Invocation& inv) -> Json {
    std::string old_id = inv.str("oldProjectId");
    std::string new_id = inv.str("newProjectId");
    return duplicate_project_assets(old_id, new_id).to_json();
  });
}

}  // namespace vm::storage
