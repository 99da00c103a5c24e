#!/usr/bin/env bash
# A video import in the editor beside one bare probe of the same file
# (bench/imports/bench_import.js); argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMARIS_BIN="$1/bin/velmaris"
export VELMARIS_BUILD_DIR="$1"
exec node "$here/imports/bench_import.js"
