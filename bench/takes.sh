#!/usr/bin/env bash
# The 60-minute take saved by the page's recorder (ui/bench/takes.bench.ts): peak memory beside the
# sample bytes, the time from the stop to the take saved beside one raw send of the same bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here/ui"
exec node --max-old-space-size=4096 bench/run-imports-bench.mjs /bench/takes.bench.ts
