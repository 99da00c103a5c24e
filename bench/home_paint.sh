#!/usr/bin/env bash
# The home route mounted until its grid's first paint, 500 projects in 20 series beside an empty
# library (bench/home/bench_paint.js); argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMARIS_BIN="$1/bin/velmaris"
export VELMARIS_BUILD_DIR="$1"
exec node "$here/home/bench_paint.js"
