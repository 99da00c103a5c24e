#!/usr/bin/env bash
# The band video export in the real application (bench/export-video.js): the tiles of one hour of
# band at density 2 beside a canvas fill and read-back of the same size, and a 60-s export beside
# the time its FFmpeg run took; argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
VELMARIS_BIN="$build/bin/velmaris" VELMARIS_BUILD_DIR="$build" exec node "$here/export-video.js"
