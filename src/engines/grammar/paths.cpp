/*
 * Builds the runtime's paths from the application data folder and tests for its two key files.
 * Lookups start from grammar_root(), so even asking whether the runtime is installed creates the
 * root folder; nothing is cached, and each call sees the current disk state.
 */
#include "engines/grammar/paths.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "velmaris/host/paths.hpp"

namespace vm::grammar {

namespace {

// stat follows links; a missing file, a folder and an unreadable path all give false.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string java_in(const std::string& folder) { return folder + "/jre/bin/java"; }
std::string lt_in(const std::string& folder) { return folder + "/lt"; }
std::string jar_in(const std::string& folder) { return lt_in(folder) + "/languagetool-server.jar"; }

}  // namespace

std::string grammar_root() {
  std::string data;
  try {
    data = host::app_data_dir();
  } catch (const std::exception& e) {
    throw GrammarError(std::string("app_data_dir: ") + e.what());
  }
  const std::string root = data + "/runtime/grammar-lt";
  // An existing folder is not an error here, so repeated calls succeed.
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) throw GrammarError("mkdir grammar-lt: " + ec.message());
  return root;
}

std::string variant_dir() { return grammar_root() + "/" + kRuntimeVersion + "/" + kVariant; }

// A GrammarError from the root folder is swallowed and looks the same as a runtime that is not
// installed.
std::optional<std::string> java_exe_path() {
  try {
    const std::string java = java_in(variant_dir());
    if (is_regular_file(java)) return java;
  } catch (const GrammarError&) {
  }
  return std::nullopt;
}

std::optional<std::string> lt_dir() {
  try {
    const std::string folder = variant_dir();
    if (is_regular_file(jar_in(folder))) return lt_in(folder);
  } catch (const GrammarError&) {
  }
  return std::nullopt;
}

bool runtime_installed() { return java_exe_path() && lt_dir(); }

// Tests presence only, not whether java is executable.
bool variant_folder_complete(const std::string& folder) {
  return is_regular_file(java_in(folder)) && is_regular_file(jar_in(folder));
}

}  // namespace vm::grammar
