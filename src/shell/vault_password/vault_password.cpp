#include "shell/vault_password/vault_password.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#ifndef VELMARIS_VAULT_PASSWORD_CONSTANT
#error "VELMARIS_VAULT_PASSWORD_CONSTANT is a build option (top-level CMakeLists.txt)"
#endif

namespace vm::vault_password {

namespace {

// The reverse-domain identifier the application had before, also known to the data migration.
constexpr const char* kFallbackIdentifier = "fr.trelvo.velmaris";

bool read_whole(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;  // a folder, an I/O error
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > 65536) break;  // an identifier is 32 characters; never read a huge file whole
  }
  ::close(fd);
  return true;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

}  // namespace

const std::vector<std::string>& machine_id_files() {
  static const std::vector<std::string> files = {"/var/lib/dbus/machine-id", "/etc/machine-id"};
  return files;
}

std::string machine_identifier(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    std::string text;
    if (read_whole(f, text)) return trim(text);
  }
  return kFallbackIdentifier;
}

std::string password_for(const std::string& identifier) {
  // Changing this template or the constant makes every existing vault unreadable.
  return std::string("velmaris-vault/1:") + VELMARIS_VAULT_PASSWORD_CONSTANT + ":" + identifier;
}

void register_commands(host::CommandTable& table) {
  // Read again at every call: nothing is cached, and the answer never appears in a log line.
  table.add_sync("get_vault_password", [](host::Invocation&) -> Json { return password_for(machine_identifier()); });
}

}  // namespace vm::vault_password
