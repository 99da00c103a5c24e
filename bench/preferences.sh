#!/usr/bin/env bash
# Preferences and export settings figures (interface side), each beside its same-run baseline.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here/ui"
npx vitest run --config bench/vitest.prefs.config.ts --reporter=dot 2>&1 | grep -E '^\[bench\]|FAIL|Error' || true
