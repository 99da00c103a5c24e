// The rules every command that writes a user-chosen file keeps (the project archive and the
// exports): the web view's own stores are out of reach ("Chemin interdit : {path}"), and the
// file written never replaces the file it is made from.
#pragma once
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"
#include "velmaris/host/scope.hpp"

namespace vm::export_output {

// Whether two paths name one file: the same canonical path, or the same inode (a hard link, a
// second mount).
bool same_file(const std::string& a, const std::string& b);

// The files the pages may not reach through the file plug-in.
class DeniedPaths {
 public:
  explicit DeniedPaths(host::Invocation& inv);
  // Throws host::CommandError "Chemin interdit : {path}".
  void check(const std::string& path, bool folder = false) const;

 private:
  const host::Scope* deny_;
};

inline constexpr const char* kReplacesSource = "L’export ne peut pas remplacer sa source : ";

// An export's destination: not denied, and none of `sources` (throws host::CommandError
// "Chemin interdit : {destination}" or kReplacesSource + destination).
void check_export_destination(host::Invocation& inv, const std::string& destination,
                              const std::vector<std::string>& sources);

}  // namespace vm::export_output
