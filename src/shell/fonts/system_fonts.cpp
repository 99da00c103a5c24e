/*
 * Lists the font families fontconfig knows, as a sorted JSON array for the interface. The command
 * calls list_system_fonts(), which scans once per process and keeps the result; the scan passes
 * its raw names through normalize_family_list(), which trims, sorts and removes repeats.
 */
#include "shell/fonts/system_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "velmaris/base/text.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::fonts {
namespace {

std::string_view trim_white_space(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = white_space_len(s, 0)) > 0) s.remove_prefix(n);
  // Trailing: step back to the start of the last character and test it.
  while (!s.empty()) {
    // For a last character E2 80 83, start moves back over the two continuation bytes to E2, and
    // the character goes only if white_space_len() answers 3.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (white_space_len(s, start) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string lower_case(const std::string& s) {
  gchar* lowered = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
  // Falls back to the text as given if GLib returns null; g_free() accepts null.
  std::string out = lowered ? lowered : s;
  g_free(lowered);
  return out;
}

}  // namespace

std::vector<std::string> normalize_family_list(std::vector<std::string> names) {
  struct Keyed {
    std::string lower;
    std::string name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (auto& raw : names) {
    // fontconfig hands out UTF-8; anything else is made valid before it is compared or sent.
    std::string valid = is_valid_utf8(raw) ? std::move(raw) : lossy_utf8(raw);
    std::string name(trim_white_space(valid));
    if (name.empty()) continue;
    // Braced initializers are evaluated left to right, so the key is made before name is moved
    // from.
    keyed.push_back({lower_case(name), std::move(name)});
  }
  // Ignores case first, then orders by exact spelling, which puts equal names side by side for the
  // loop below. "arial", "Arial" and "Arial " end as "Arial", "arial": spellings that differ in
  // case both stay.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.name < b.name;
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& k : keyed)
    if (out.empty() || out.back() != k.name) out.push_back(std::move(k.name));
  return out;
}

std::vector<std::string> scan_system_fonts() {
  std::vector<std::string> names;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      // Takes the first family name of each pattern. The string belongs to the pattern, so it is
      // copied before the set is destroyed.
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
        names.emplace_back(reinterpret_cast<const char*>(family));
    }
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return normalize_family_list(std::move(names));
}

std::vector<std::string> list_system_fonts() {
  static std::once_flag once;
  static std::vector<std::string> fonts;
  // Concurrent first callers wait for the one scan. Its result is kept even when empty, so fonts
  // installed later appear only after a restart.
  std::call_once(once, [] { fonts = scan_system_fonts(); });
  return fonts;
}

}  // namespace vm::fonts

namespace vm {

void register_fonts_commands(host::CommandTable& table) {
  table.add_async("list_system_fonts", [](host::Invocation&) {
    // Made an array up front so that no fonts gives [] and not null.
    Json list = Json::array();
    for (auto& name : fonts::list_system_fonts()) list.push_back(name);
    return list;
  });
}

}  // namespace vm
