// The schema of projects.db: the migrations the SQL plug-in applies to "sqlite:projects.db".
#pragma once
#include <vector>

#include "velmaris/host/sql.hpp"

namespace vm::storage {

inline constexpr const char* kProjectsDatabase = "sqlite:projects.db";

// Versions 1 to 7, in ascending order.
std::vector<host::Migration> projects_migrations();

}  // namespace vm::storage
