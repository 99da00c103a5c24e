// Where each entry of the old folders goes, and the rule that rewrites a stored absolute path
// into the old data folder so that it points to the new place.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "velmaris/base/json.hpp"

namespace vm::data_migration {

struct EntryTarget {
  enum class Kind { Data, LocalData, Config, Cache, Skip };
  Kind kind = Kind::Skip;
  std::string relative;  // under the new folder of that kind; empty for Skip

  static EntryTarget skip() { return {}; }
  bool operator==(const EntryTarget&) const = default;
};

// The old and the new data folder as UTF-8 text (invalid sequences as U+FFFD).
struct PrefixRewrite {
  std::string old_prefix;
  std::string new_prefix;
};

EntryTarget remap_data_entry(const std::string& name, bool is_dir);
EntryTarget remap_local_entry(const std::string& name, bool is_dir);
EntryTarget remap_cache_entry(const std::string& name);

// True when the text is the old prefix itself or continues it with "/" or "\": exactly the
// texts that rewrite_abs_path rewrites (byte comparison, case-sensitive).
bool points_into(const std::string& text, const std::string& old_prefix);

// The rewritten text, or nullopt when the text does not point into the old data folder.
std::optional<std::string> rewrite_abs_path(const std::string& text, const PrefixRewrite& prefixes);

// Rewrites every string value (never member names) in place; answers how many changed.
size_t rewrite_strings(Json& value, const PrefixRewrite& prefixes);

// Rewrites the stored paths of every "*.rezeru" document directly inside <new data>/projects,
// through a "rezeru.migtmp" sibling; each failure is logged and the document left as it was.
void rewrite_project_documents(const std::filesystem::path& new_data, const PrefixRewrite& prefixes);

}  // namespace vm::data_migration
