/*
 * Refuses an export destination that is denied or that is one of the files the export reads.
 * Denial is tested first, then the destination is compared with each source by canonical path and
 * by inode.
 */
#include "export/export_output/destination_rules.hpp"

#include <sys/stat.h>

#include "velmaris/host/permissions.hpp"

namespace vm::export_output {

bool same_file(const std::string& a, const std::string& b) {
  try {
    if (host::canonical_path(a) == host::canonical_path(b)) return true;
  } catch (const std::exception&) {
    // Not comparable as text (a link loop); the inodes still tell.
  }
  struct stat sa {}, sb {};
  // Both files must exist for this test, so a destination not yet created cannot match by inode.
  // The device is compared too, as inode numbers repeat across file systems.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

DeniedPaths::DeniedPaths(host::Invocation& inv) : deny_(inv.app().permissions().global_scope("fs")) {}

void DeniedPaths::check(const std::string& path, bool folder) const {
  if (deny_ && deny_->denies_path(path, folder)) throw host::CommandError("Chemin interdit : " + path);
}

void check_export_destination(host::Invocation& inv, const std::string& destination,
                              const std::vector<std::string>& sources) {
  DeniedPaths(inv).check(destination);
  for (const std::string& source : sources)
    if (!source.empty() && same_file(destination, source)) throw host::CommandError(kReplacesSource + destination);
}

}  // namespace vm::export_output
