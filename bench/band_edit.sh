#!/usr/bin/env bash
# Editing a 5,000-phrase, 8-track band in the real editor beside a band holding only its first
# minute (bench/band-edit/bench_band_edit.js); argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMARIS_BIN="$1/bin/velmaris"
export VELMARIS_BUILD_DIR="$1"
exec node "$here/band-edit/bench_band_edit.js"
