#!/usr/bin/env bash
# Collaboration figures (interface side): edit-to-screen latency through the loopback room beside
# a raw WebSocket round trip in the same run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here/ui"
npx vitest run --config bench/vitest.collab.config.ts --reporter=dot 2>&1 | grep -E '^\[bench\]|FAIL|Error' || true
