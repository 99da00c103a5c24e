// Semantic versions (MAJOR.MINOR.PATCH, optional -pre-release and +build), ordered by the
// semantic-versioning rules: a pre-release sorts before its release, build metadata is ignored.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::updater {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string text;              // as given
};

std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0 like strcmp.
int compare_versions(const Version& a, const Version& b);

}  // namespace vm::updater
