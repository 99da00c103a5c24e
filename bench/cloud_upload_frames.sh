#!/usr/bin/env bash
# The page's frames during a 1-GiB separation upload from the real app (bench/cloud-upload/
# bench_frames.js), beside the same page idle; argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMARIS_BIN="$1/bin/velmaris"
export VELMARIS_BUILD_DIR="$1"
cd "$here/../tests/e2e"
exec node "$here/cloud-upload/bench_frames.js"
