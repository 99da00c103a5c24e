// Small file and text helpers shared by the engine modules.
#pragma once
#include <string>
#include <string_view>

namespace vm::local_separation {

bool regular_file(const std::string& path);       // stat (links followed) says a regular file
bool is_directory(const std::string& path);       // links followed
void remove_tree_quietly(const std::string& path);
std::string_view trim_unicode(std::string_view text);  // Unicode white space off both ends
// The whole file, or nullopt-like failure: returns false and sets `err` (errno) when unreadable.
bool read_whole_file(const std::string& path, std::string& out, int& err);

}  // namespace vm::local_separation
