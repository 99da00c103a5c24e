// Where the grammar runtime (a Java runtime and the LanguageTool server, unpacked from one
// archive) lives under the application data folder, and whether it is installed.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>

namespace vm::grammar {

// The one runtime version and variant this build knows.
inline constexpr const char* kRuntimeVersion = "lt6.6-jre17-fr1";
inline constexpr const char* kVariant = "linux-x64";

// Every failure of this module carries the exact text the commands answer.
struct GrammarError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// <app data>/runtime/grammar-lt, created with its missing parents. Throws "app_data_dir: {cause}"
// or "mkdir grammar-lt: {cause}".
std::string grammar_root();
// grammar_root()/lt6.6-jre17-fr1/linux-x64 (not created); fails as grammar_root does.
std::string variant_dir();
// variant_dir()/jre/bin/java when it is a regular file (links followed); nothing otherwise, also
// when variant_dir() fails.
std::optional<std::string> java_exe_path();
// variant_dir()/lt when lt/languagetool-server.jar is a regular file; nothing otherwise.
std::optional<std::string> lt_dir();
// Both of the above answer a path.
bool runtime_installed();

// The two files an unpacked variant folder must hold, tested on any folder (a staging folder
// before it replaces the installed one).
bool variant_folder_complete(const std::string& folder);

}  // namespace vm::grammar
