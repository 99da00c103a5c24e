#!/usr/bin/env bash
# Cold start through the splash to the main window (bench/shell/bench_start.js); argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMARIS_BIN="$1/bin/velmaris"
export VELMARIS_BUILD_DIR="$1"
exec node "$here/shell/bench_start.js"
