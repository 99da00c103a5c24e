#!/usr/bin/env bash
# Runs the interface's projects-database suite with each statement sent through velmaris-cli.
set -euo pipefail
cli="$1"
ui="$2"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" TMPDIR="$root"
export VELMARIS_CLI="$cli"
cd "$ui"
npx vitest run src/lib/state/projectsDatabase.cli.test.ts
test -f "$root/config/app.velmaris/projects.db"
