#!/usr/bin/env bash
# Scrolling the "Dialogues" list of a 5,000-phrase project top to bottom in the real application
# (bench/phrase-list/scroll.js); argument: the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VELMARIS_BIN="$1/bin/velmaris"
export VELMARIS_BUILD_DIR="$1"
exec node "$here/phrase-list/scroll.js"
