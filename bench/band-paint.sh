#!/usr/bin/env bash
# The band's content layer painted in a WebKitGTK view under Xvfb: a one-hour project of 5,000
# phrases beside one holding only its first minute (bench/band-paint.js); argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
out="$build/band-paint-page"
(cd "$here/../ui" && npx vite build --config bench/band-paint/vite.config.ts --outDir "$out" >/dev/null)
exec node "$here/band-paint.js" "$out"
