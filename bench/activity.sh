#!/usr/bin/env bash
# Activity history figures (interface side): grouping and describing 5,000 and 50,000 records
# beside one JSON.parse of them in the same run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here/ui"
npx vitest run --config bench/vitest.activity.config.ts --reporter=dot 2>&1 | grep -E '^\[bench\]|FAIL|Error|AssertionError' || true
