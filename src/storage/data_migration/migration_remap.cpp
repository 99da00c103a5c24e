/*
 * Maps the top-level entries of the old folders to their new places, and rewrites absolute paths
 * stored in project documents to match. The remap functions decide from the name and the folder
 * flag alone and touch no disk. For documents, each file is parsed, its string values are walked
 * recursively through rewrite_abs_path, and the result replaces the file only if something
 * changed. The documents must already be in the new projects folder when the rewrite starts. A
 * change to where stems, clips or documents go has to be made both in the entry mapping and in the
 * path rule.
 */
#include "storage/data_migration/migration_remap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace vm::data_migration {

namespace fs = std::filesystem;
using storage::StorageError;
using storage::io_error_text;
using storage::throw_errno;
using storage::read_whole_file;

namespace {

using Kind = EntryTarget::Kind;

bool one_of(const std::string& name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (name == n) return true;
  return false;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Writes `bytes` to `path` (created or truncated) and syncs it.
void write_synced(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_errno(errno);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int e = errno;
      ::close(fd);
      throw_errno(e);
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    throw_errno(e);
  }
  if (::close(fd) != 0) throw_errno(errno);
}

// The rewrite of one document; throws StorageError with the text to log.
void rewrite_document(const fs::path& doc, const PrefixRewrite& prefixes) {
  std::string quoted = debug_quoted(doc.native());
  std::string text;
  try {
    text = read_whole_file(doc);
  } catch (const std::exception& e) {
    throw StorageError("lecture " + quoted + ": " + io_error_text(e));
  }
  if (!is_valid_utf8(text)) throw StorageError("lecture " + quoted + ": stream did not contain valid UTF-8");
  Json value;
  try {
    value = parse_json_strict(text);
  } catch (const std::exception& e) {
    throw StorageError("JSON invalide " + quoted + ": " + e.what());
  }
  // No path changed: the file keeps its exact bytes and layout.
  if (rewrite_strings(value, prefixes) == 0) return;
  // Non-ASCII text is written as it is, and an invalid sequence becomes U+FFFD instead of making
  // dump throw.
  std::string bytes = value.dump(2, ' ', false, Json::error_handler_t::replace);
  fs::path tmp = doc;
  // Turns talk.rezeru into talk.rezeru.migtmp. The last extension is then .migtmp, so the folder
  // walk in rewrite_project_documents does not take a temporary file for a document.
  tmp.replace_extension(".rezeru.migtmp");
  std::string tmp_quoted = debug_quoted(tmp.native());
  try {
    write_synced(tmp, bytes);
  } catch (const std::exception& e) {
    throw StorageError("écriture " + tmp_quoted + ": " + io_error_text(e));
  }
  if (::rename(tmp.c_str(), doc.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw StorageError("rename " + tmp_quoted + ": " + os_error_text(e));
  }
}

}  // namespace

EntryTarget remap_data_entry(const std::string& name, bool is_dir) {
  // These five names are the ones ignored_name passes over in the leftover check. A name skipped
  // here but not ignored there would count as a leftover and block the removal of the old folders.
  if (one_of(name, {".cookies", "EBWebView", ".DS_Store", "rezeru-session.lock", "migration-state.json"}))
    return EntryTarget::skip();
  if (is_dir) {
    // Takes keep their folder: new takes, archives, duplication and the orphan clean-up all use
    // <data>/recordings/<id>, so migrated takes land there too.
    static const std::array<std::pair<std::string_view, std::string_view>, 8> data_dirs{{
        {"bin", "runtime/bin"},
        {"models", "runtime/models"},
        {"engines", "runtime/engines"},
        {"runtime", "runtime"},
        {"stems", "media/stems"},
        {"clips", "media/clips"},
        {"recordings", "recordings"},
        {"corrections", "settings/corrections"},
    }};
    // Applies to folders only: a folder "models" goes to runtime/models, while a plain file of
    // that name falls through and keeps it. "bin" and "runtime" end in the same tree, where
    // move_merge joins them.
    for (auto& [from, to] : data_dirs)
      if (name == from) return {Kind::Data, std::string(to)};
    if (name == "waveforms" || name == "thumbnails") return {Kind::Cache, name};
    if (name == "proxy-cache") return {Kind::Cache, "proxy"};
  }
  if (!is_dir && ends_with(name, ".rezeru")) return {Kind::Data, "projects/" + name};
  if (one_of(name, {"preferences.json", "preferences.json.tmp", "export-settings.json", "export-settings.json.tmp",
                    "export-presets.json", "export-presets.json.tmp", "custom-dictionary.json",
                    "ignored-grammar-rules.json"}))
    return {Kind::Data, "settings/" + name};
  // Unknown entries are carried under their own name, so nothing is dropped for lack of a rule.
  return {Kind::Data, name};
}

EntryTarget remap_local_entry(const std::string& name, bool is_dir) {
  if (one_of(name, {".cookies", "EBWebView", ".DS_Store"})) return EntryTarget::skip();
  if (is_dir && (name == "waveforms" || name == "thumbnails")) return {Kind::Cache, name};
  return {Kind::LocalData, name};
}

// "proxy" keeps its name, and that is where move_and_rewrite looks for the index afterwards.
EntryTarget remap_cache_entry(const std::string& name) {
  if (one_of(name, {".cookies", "EBWebView", ".DS_Store"})) return EntryTarget::skip();
  return {Kind::Cache, name};
}

bool points_into(const std::string& text, const std::string& old_prefix) {
  if (!starts_with(text, old_prefix)) return false;
  if (text.size() == old_prefix.size()) return true;
  char c = text[old_prefix.size()];
  return c == '/' || c == '\\';
}

// With /old/data and /new/data, "/old/data/stems/a.wav" becomes "/new/data/media/stems/a.wav" and
// "/old/data/talk.rezeru" becomes "/new/data/projects/talk.rezeru". The bare prefix gives the bare
// new prefix.
std::optional<std::string> rewrite_abs_path(const std::string& text, const PrefixRewrite& prefixes) {
  const std::string& old_prefix = prefixes.old_prefix;
  if (!points_into(text, old_prefix)) return std::nullopt;
  if (text.size() == old_prefix.size()) return prefixes.new_prefix;
  char separator = text[old_prefix.size()];
  // Skips a run of separators, so "/old/data//clips/a" still matches the clips rule; just one
  // separator is written back.
  size_t i = old_prefix.size();
  while (i < text.size() && (text[i] == '/' || text[i] == '\\')) ++i;
  // Backslashes become slashes so that one set of tests serves both styles. The first separator
  // after the prefix decides the style of the result, and a mixed path comes out uniform.
  std::string rel = text.substr(i);
  for (char& c : rel)
    if (c == '\\') c = '/';
  std::string mapped;
  if (starts_with(rel, "stems/")) mapped = "media/stems/" + rel.substr(6);
  else if (starts_with(rel, "clips/")) mapped = "media/clips/" + rel.substr(6);
  else if (rel.find('/') == std::string::npos && ends_with(rel, ".rezeru")) mapped = "projects/" + rel;
  else mapped = rel;  // recordings/ included: takes stay under <data>/recordings
  if (separator == '\\')
    for (char& c : mapped)
      if (c == '/') c = '\\';
  return prefixes.new_prefix + separator + mapped;
}

size_t rewrite_strings(Json& value, const PrefixRewrite& prefixes) {
  size_t count = 0;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) count += rewrite_strings(member, prefixes);
  } else if (value.is_array()) {
    for (auto& element : value) count += rewrite_strings(element, prefixes);
  } else if (value.is_string()) {
    if (auto rewritten = rewrite_abs_path(value.get_ref<const std::string&>(), prefixes)) {
      // The rewritten text is a string of its own, so replacing the value it was read from is
      // sound.
      value = std::move(*rewritten);
      ++count;
    }
  }
  return count;
}

void rewrite_project_documents(const fs::path& new_data, const PrefixRewrite& prefixes) {
  std::error_code ec;
  fs::directory_iterator it(new_data / "projects", ec), end;
  // A missing or unreadable projects folder means no documents to rewrite, not a failure of the
  // migration.
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& doc = it->path();
    if (doc.extension() != ".rezeru") continue;
    try {
      rewrite_document(doc, prefixes);
    } catch (const std::exception& e) {
      vm::log_warn("velmaris_lib::data_migration",
                   "[migration] réécriture " + debug_quoted(doc.native()) + " échouée : " + e.what());
    }
  }
}

}  // namespace vm::data_migration
