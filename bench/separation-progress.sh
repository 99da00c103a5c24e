#!/usr/bin/env bash
# The page side of a 1-GiB upload's progress events in a WebKitGTK view under Xvfb: the longest gap
# between animation frames while the separation panel follows them (bench/separation-progress.js);
# argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
out="$build/separation-progress-page"
(cd "$here/../ui" && npx vite build --config bench/separation-progress/vite.config.ts --outDir "$out" >/dev/null)
exec node "$here/separation-progress.js" "$out"
