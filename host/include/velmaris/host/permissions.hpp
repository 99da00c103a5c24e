// The interface permission set: which plug-in commands the pages may call, from which windows,
// and with which scopes. Fixed when the program is built.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmaris/host/scope.hpp"

namespace vm::host {

// One grant of one command.
struct Grant {
  std::vector<std::string> windows;  // window label patterns ("*" any run of characters)
  bool app_pages_only = true;        // only pages of the application's own scheme
  int scope_id = 0;                  // command scope number, 0 = none
};

struct Admission {
  bool allowed = false;
  // Merged command scopes of the admitting grants plus the plug-in's global scope; nullptr when
  // neither exists.
  std::shared_ptr<const Scope> scope;
};

class PermissionSet {
 public:
  // The application's permission set (built once; every pattern compiled).
  static std::shared_ptr<const PermissionSet> standard();

  // `command` is the full name "plugin:<plugin>|<command>".
  void grant(const std::string& command, Grant g);
  void set_command_scope(int id, Scope scope);
  void set_global_scope(const std::string& plugin, Scope scope);

  Admission admit(const std::string& command, const std::string& window, bool app_pages) const;

  // Granted command names (full form), sorted.
  std::vector<std::string> granted_commands() const;
  const std::vector<Grant>* grants_of(const std::string& command) const;
  const Scope* command_scope(int id) const;
  const Scope* global_scope(const std::string& plugin) const;

 private:
  std::map<std::string, std::vector<Grant>> grants_;
  std::map<int, Scope> command_scopes_;
  std::map<std::string, Scope> global_scopes_;
};

// "plugin:fs|read_file" -> "fs"; "" when the name is not a plug-in command.
std::string plugin_of(const std::string& command);
// Glob with "*" as any run of characters (window label patterns).
bool label_matches(const std::string& pattern, const std::string& label);

}  // namespace vm::host
