/*
 * Holds the SQL that builds the projects table step by step. Step 1 makes the table and the later
 * steps add columns to it, so they work only after step 1.
 */
#include "storage/project/projects_schema.hpp"

namespace vm::storage {

std::vector<host::Migration> projects_migrations() {
  // SQLite has no IF NOT EXISTS for ADD COLUMN, so running one of steps 2 to 7 again on the same
  // database fails on the duplicate column. A NOT NULL column added this way needs a default that
  // is not null: rows already present get 'br' as type and 0 as is_cloud.
  return {
      {1, "create projects table",
       "CREATE TABLE IF NOT EXISTS projects (\n"
       "  id TEXT PRIMARY KEY NOT NULL,\n"
       "  name TEXT NOT NULL,\n"
       "  path TEXT NOT NULL,\n"
       "  last_opened DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
       "  duration TEXT,\n"
       "  tracks_count INTEGER,\n"
       "  video_path TEXT,\n"
       "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
       "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
       ");\n"
       "CREATE INDEX IF NOT EXISTS idx_projects_last_opened ON projects(last_opened DESC);\n"
       "CREATE INDEX IF NOT EXISTS idx_projects_name ON projects(name);\n"},
      {2, "add app_data_path column", "ALTER TABLE projects ADD COLUMN app_data_path TEXT;\n"},
      {3, "add project type and parent link",
       "ALTER TABLE projects ADD COLUMN type TEXT NOT NULL DEFAULT 'br';\n"
       "ALTER TABLE projects ADD COLUMN parent_id TEXT;\n"
       "CREATE INDEX IF NOT EXISTS idx_projects_parent_id ON projects(parent_id);\n"},
      {4, "add status column", "ALTER TABLE projects ADD COLUMN status TEXT;\n"},
      {5, "add cloud sync columns",
       "ALTER TABLE projects ADD COLUMN is_cloud INTEGER NOT NULL DEFAULT 0;\n"
       "ALTER TABLE projects ADD COLUMN owner_id TEXT;\n"
       "ALTER TABLE projects ADD COLUMN cloud_version INTEGER;\n"
       "ALTER TABLE projects ADD COLUMN last_synced_at TEXT;\n"
       "ALTER TABLE projects ADD COLUMN sync_role TEXT;\n"},
      {6, "add mirror account column", "ALTER TABLE projects ADD COLUMN mirror_account TEXT;\n"},
      {7, "add workspace column", "ALTER TABLE projects ADD COLUMN workspace TEXT;\n"},
  };
}

}  // namespace vm::storage
