#!/usr/bin/env bash
# Opening a 20,000-phrase project in the editor (bench/editor/bench_open.js): the editor's first
# render beside the read pipeline of the same run, goal ≤ 3×; argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMARIS_BIN="$1/bin/velmaris"
export VELMARIS_BUILD_DIR="$1"
exec node "$here/editor/bench_open.js" --phrases 20000 --rounds 3 --goal 3 --no-cached --from-home
