/*
 * Decides whether a window may call a command, and with which scope. Two static tables, one of
 * plug-in commands and one of scoped exceptions, are expanded once into a PermissionSet whose
 * grants are keyed by full names such as "plugin:fs|open". Scopes are kept apart from the grants:
 * by number for commands, by plug-in name for global ones. admit() picks the grants that match the
 * calling window, then merges their scopes with the plug-in's global scope.
 */
#include "velmaris/host/permissions.hpp"

#include <algorithm>
#include <stdexcept>

namespace vm::host {

namespace {

// Granted plug-in commands. The application framework's version query is `framework_version`,
// the start-up deep-link query `get_current`, and the encrypted vault plug-in is named `vault`.
struct PluginGrants {
  const char* plugin;
  std::vector<const char*> commands;
};

// Command names are bare here; build_standard() adds the "plugin:name|" part. A command left out
// of this table gets no grant in the standard set, so admit() refuses it.
const std::vector<PluginGrants>& granted_table() {
  static const std::vector<PluginGrants> table = {
      {"app",
       {"bundle_type", "cloud_origin", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "framework_version", "version"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file", "exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "remove", "rename", "stat", "write", "write_file", "write_text_file"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"sql", {"close", "execute", "load", "select"}},
      {"vault",
       {"create_client", "destroy", "execute_procedure", "get_store_record", "initialize", "load_client",
        "remove_store_record", "save", "save_secret", "save_store_record"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_fullscreen",
        "set_theme",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize"}},
  };
  return table;
}

// Commands granted only together with their scope, and those granted twice (bare and scoped).
struct ScopedGrant {
  const char* command;
  // Key into the command scopes that build_standard() fills: 1 to 8 hold paths, 9 to 13 hold URLs.
  // 0 must stay unused, because a grant with 0 means "no scope".
  int scope_id;
  // When true, an unscoped grant is added besides the scoped one. Both cover the same windows, so
  // admit() still merges the scope in.
  bool also_bare;
};

// Names must equal the full names built from granted_table(). The lookup starts from that table,
// so an entry here for a command missing there has no effect.
const std::vector<ScopedGrant>& scoped_grants() {
  static const std::vector<ScopedGrant> table = {
      {"plugin:fs|read_text_file", 1, true},   {"plugin:fs|read_file", 2, true},
      {"plugin:fs|write_text_file", 3, false}, {"plugin:fs|open", 4, false},
      {"plugin:fs|write", 4, false},           {"plugin:fs|write_file", 4, false},
      {"plugin:fs|exists", 5, true},           {"plugin:fs|stat", 6, false},
      {"plugin:fs|mkdir", 7, true},            {"plugin:fs|read_dir", 8, true},
      {"plugin:fs|copy_file", 4, false},
      {"plugin:http|fetch", 9, true},          {"plugin:http|fetch_cancel", 10, true},
      {"plugin:http|fetch_send", 11, true},    {"plugin:http|fetch_read_body", 12, true},
      {"plugin:http|fetch_cancel_body", 13, true},
  };
  return table;
}

// These patterns hold no star, so they match exactly these two window labels.
const std::vector<std::string>& window_patterns() {
  static const std::vector<std::string> w = {"main", "splashscreen"};
  return w;
}

std::shared_ptr<const PermissionSet> build_standard() {
  auto set = std::make_shared<PermissionSet>();
  // The range has to cover the scope numbers of the fs entries in scoped_grants(). A number
  // without a stored scope is skipped by admit(), and the command would then be admitted without
  // that scope.
  for (int id = 1; id <= 8; ++id) {
    Scope s;
    s.allow(Json{{"path", "**"}});
    set->set_command_scope(id, std::move(s));
  }
  // The same holds for the http entries, numbered 9 to 13; they carry URL patterns instead of
  // paths.
  for (int id = 9; id <= 13; ++id) {
    Scope s;
    for (const char* u : {"https://*", "http://localhost:5173/**", "http://localhost:1420/**"}) s.allow(Json{{"url", u}});
    set->set_command_scope(id, std::move(s));
  }

  Scope fs;
  static const char* folders[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
  for (const char* f : folders) fs.allow(Json{{"path", f}});
  for (int round = 0; round < 2; ++round) {
    for (const char* f : folders) {
      fs.allow(Json{{"path", f}});
      fs.allow(Json{{"path", std::string(f) + "/**"}});
    }
  }
  // These folders lie inside the $APPLOCALDATA tree allowed above. Being part of the global scope,
  // the entries are merged for every admitted fs command, including those whose own scope allows
  // the path "**".
  for (const char* d : {"$APPLOCALDATA/CacheStorage/**", "$APPLOCALDATA/cookies", "$APPLOCALDATA/hsts-storage.sqlite",
                        "$APPLOCALDATA/serviceworkers/**", "$APPLOCALDATA/WebKitCache/**",
                        "$APPLOCALDATA/databases/**", "$APPLOCALDATA/localstorage/**", "$APPLOCALDATA/mediakeys/**",
                        "$APPLOCALDATA/storage/**"})
    fs.deny(Json{{"path", d}});
  set->set_global_scope("fs", std::move(fs));

  // A global scope belongs to the plug-in and not to one command, so admit() merges this one for
  // reveal_item_in_dir as well as for open_url.
  Scope opener;
  for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow(Json{{"url", u}});
  set->set_global_scope("opener", std::move(opener));

  // Returns a pointer into the static table, which stays valid for the life of the process; null
  // means the command has no scoped entry.
  auto scoped = [](const std::string& name) -> const ScopedGrant* {
    for (const auto& g : scoped_grants())
      if (name == g.command) return &g;
    return nullptr;
  };
  for (const auto& pg : granted_table()) {
    for (const char* cmd : pg.commands) {
      // Three outcomes are possible. "plugin:fs|rename" has no scoped entry and gets one grant
      // with scope 0; "plugin:fs|open" is scoped only and gets one grant with scope 4;
      // "plugin:fs|exists" is also bare and gets two grants, with scopes 0 and 5.
      std::string name = std::string("plugin:") + pg.plugin + "|" + cmd;
      const ScopedGrant* sg = scoped(name);
      if (!sg || sg->also_bare) set->grant(name, Grant{window_patterns(), true, 0});
      if (sg) set->grant(name, Grant{window_patterns(), true, sg->scope_id});
    }
  }
  return set;
}

}  // namespace

std::shared_ptr<const PermissionSet> PermissionSet::standard() {
  // Built on the first call and shared afterwards; the language makes the initialisation of a
  // local static happen once even when threads race for it.
  static const std::shared_ptr<const PermissionSet> set = build_standard();
  return set;
}

// Grants for one command add up, whereas setting a scope under a number or plug-in name already in
// use replaces the earlier scope.
void PermissionSet::grant(const std::string& command, Grant g) { grants_[command].push_back(std::move(g)); }

void PermissionSet::set_command_scope(int id, Scope scope) { command_scopes_[id] = std::move(scope); }

void PermissionSet::set_global_scope(const std::string& plugin, Scope scope) {
  global_scopes_[plugin] = std::move(scope);
}

// Grants are alternatives: one that fits both page kind and window is enough, and the scopes of
// all fitting grants are merged. For "plugin:fs|exists" from window "main" with app_pages true,
// both grants fit, so scope 5 and then the global fs scope go into the result. With app_pages
// false each standard grant is skipped and the answer is a refusal.
Admission PermissionSet::admit(const std::string& command, const std::string& window, bool app_pages) const {
  Admission a;
  auto it = grants_.find(command);
  if (it == grants_.end()) return a;
  Scope merged;
  bool any_scope = false;
  for (const Grant& g : it->second) {
    if (g.app_pages_only && !app_pages) continue;
    bool window_ok = std::any_of(g.windows.begin(), g.windows.end(),
                                 [&](const std::string& p) { return label_matches(p, window); });
    if (!window_ok) continue;
    a.allowed = true;
    // 0 marks a grant without scope. The grant has already set allowed by now, so a missing scope
    // does not undo the admission.
    if (g.scope_id) {
      if (const Scope* s = command_scope(g.scope_id)) {
        merged.merge(*s);
        any_scope = true;
      }
    }
  }
  // Leaving here keeps a global scope from counting as permission: it only adds to a command that
  // some grant has admitted.
  if (!a.allowed) return a;
  if (const Scope* g = global_scope(plugin_of(command))) {
    merged.merge(*g);
    any_scope = true;
  }
  // The scope is set only if at least one was found, so callers can tell "no scope applies" from a
  // scope that is present but has no entries.
  if (any_scope) a.scope = std::make_shared<const Scope>(std::move(merged));
  return a;
}

std::vector<std::string> PermissionSet::granted_commands() const {
  std::vector<std::string> out;
  out.reserve(grants_.size());
  for (const auto& [name, g] : grants_) out.push_back(name);
  return out;
}

// The pointer refers to storage inside this set and must not outlive it; null means no grant
// exists under that name.
const std::vector<Grant>* PermissionSet::grants_of(const std::string& command) const {
  auto it = grants_.find(command);
  return it == grants_.end() ? nullptr : &it->second;
}

const Scope* PermissionSet::command_scope(int id) const {
  auto it = command_scopes_.find(id);
  return it == command_scopes_.end() ? nullptr : &it->second;
}

const Scope* PermissionSet::global_scope(const std::string& plugin) const {
  auto it = global_scopes_.find(plugin);
  return it == global_scopes_.end() ? nullptr : &it->second;
}

// The prefix "plugin:" is 7 characters long. In "plugin:fs|open" the bar is at index 9, so the
// result is the 2 characters from index 7, "fs". Without the prefix or the bar the result is
// empty, a name under which the standard set stores no global scope.
std::string plugin_of(const std::string& command) {
  if (command.rfind("plugin:", 0) != 0) return "";
  size_t bar = command.find('|', 7);
  if (bar == std::string::npos) return "";
  return command.substr(7, bar - 7);
}

// Glob match in which "*" stands for any run of characters, including none. star remembers the
// last star seen and mark the label position up to which it has swallowed text. On a mismatch that
// star takes one more character and matching resumes behind it. With "a*c" and "abcc", the first
// "c" leaves a character over, so the star grows to "bc" and the last "c" completes the match.
bool label_matches(const std::string& pattern, const std::string& label) {
  size_t p = 0, i = 0, star = std::string::npos, mark = 0;
  while (i < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pattern.size() && pattern[p] == label[i]) {
      ++p;
      ++i;
    } else if (star != std::string::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may match nothing; any other pattern text left over means the label was too
  // short.
  return p == pattern.size();
}

}  // namespace vm::host
