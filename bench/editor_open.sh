#!/usr/bin/env bash
# Opening a 5,000-phrase project in the editor (bench/editor/bench_open.js); argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMARIS_BIN="$1/bin/velmaris"
export VELMARIS_BUILD_DIR="$1"
exec node "$here/editor/bench_open.js"
