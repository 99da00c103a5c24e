// The vault's password, built at run time from the machine's identity, so the vault opens on
// this machine only. It is never logged, stored or shown by the back end.
#pragma once
#include <string>
#include <vector>

#include "velmaris/host/commands.hpp"

namespace vm::vault_password {

// The identifier files, tried in order.
const std::vector<std::string>& machine_id_files();

// The first readable file's text without surrounding white space; when none can be read, the
// application's former identifier "fr.trelvo.velmaris".
std::string machine_identifier(const std::vector<std::string>& files = machine_id_files());

// The password for an identifier: the fixed template with the build's constant and the
// identifier. The same inputs always give the same text.
std::string password_for(const std::string& identifier);

void register_commands(host::CommandTable& table);

}  // namespace vm::vault_password
