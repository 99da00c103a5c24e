#!/usr/bin/env bash
# Native playback start in the app beside the same commands sent raw (bench/playback/bench_start.js);
# argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMARIS_BIN="$1/bin/velmaris"
export VELMARIS_BUILD_DIR="$1"
exec node "$here/playback/bench_start.js"
