// The folders of the local engines under the application data directory, and the rule an id
// must pass before it becomes a path component.
#pragma once
#include <string>

namespace vm::downloads {

// <app data>/runtime, created with its parents. Throws DownloadError "app_data_dir: {why}" or
// "mkdir runtime: {system error}".
std::string runtime_dir();
// runtime_dir()/models/separation, created; adds "mkdir models: {system error}".
std::string models_dir();

// Refuses "", and any id holding "/", "\" or ".." anywhere: DownloadError "invalid id: {id}".
void validate_id(const std::string& id);
bool is_valid_id(const std::string& id);

}  // namespace vm::downloads
