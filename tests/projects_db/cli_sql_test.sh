#!/usr/bin/env bash
# velmaris-cli reaches projects.db through the SQL plug-in, as later tests of the back end do:
# the database is created and migrated at start, rows written by one run are read by the next.
set -euo pipefail
cli="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" TMPDIR="$root"
expect() {
  if [ "$1" != "$2" ]; then
    echo "expected: $2"
    echo "got:      $1"
    exit 1
  fi
}
out="$("$cli" invoke 'plugin:sql|execute' '{"db":"sqlite:projects.db","query":"INSERT INTO projects (id, name, path) VALUES ($1, $2, $3)","values":["p1","Un'"'"'deux","/a.rezeru"]}' 2>/dev/null)"
expect "$out" '{"ok":{"rowsAffected":1,"lastInsertId":1}}'
out="$("$cli" invoke 'plugin:sql|select' '{"db":"sqlite:projects.db","query":"SELECT id, name, type, is_cloud FROM projects WHERE name = $1","values":["Un'"'"'deux"]}' 2>/dev/null)"
expect "$out" '{"ok":[{"id":"p1","name":"Un'"'"'deux","type":"br","is_cloud":0}]}'
test -f "$root/config/app.velmaris/projects.db"
echo ok
