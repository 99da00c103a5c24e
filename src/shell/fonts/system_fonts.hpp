// The family names of the fonts installed on the machine, for the interface's font pickers:
// read once through fontconfig, trimmed, without empty or repeated names, in case-insensitive
// order.
#pragma once
#include <string>
#include <vector>

namespace vm::fonts {

// Trims Unicode white space, drops empty names, sorts by the lower-case form (full Unicode
// lower-casing, then byte order) with the name itself in byte order as the tie-break, and drops
// a name equal to the one before it.
std::vector<std::string> normalize_family_list(std::vector<std::string> names);

// The first family name of every face fontconfig knows, normalised.
std::vector<std::string> scan_system_fonts();

// The list of this process: computed at the first call (concurrent first calls wait for that
// one computation), the same list afterwards.
std::vector<std::string> list_system_fonts();

}  // namespace vm::fonts
