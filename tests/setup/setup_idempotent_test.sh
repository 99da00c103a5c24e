#!/usr/bin/env bash
# On a machine the set-up has already prepared, scripts/setup does nothing: no apt-get, sudo, npm
# or build runs, nothing is printed, no log is written, status 0, every time in a row (its checks
# once failed at random, one run in three, and then rebuilt FFmpeg).
#   setup_idempotent_test.sh <source root> [runs]
set -u
root="$1"
runs="${2:-50}"
work="$(mktemp -d)"
real_rm="$(command -v rm)"
trap '"$real_rm" -rf "$work"' EXIT
mkdir "$work/bin"
# Anything that changes the machine is replaced by a stub that records the call and fails, so a
# set-up that wrongly decides to act changes nothing here either.
for tool in apt-get apt dpkg sudo npm npx make cmake tar curl wget rm mkdir cp chmod chown tee; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH" VELMARIS_SETUP_LOG="$work/setup.log"
unset VM_LOG_STARTED
fails=0
for i in $(seq "$runs"); do
  out="$("$root/scripts/setup" 2>&1)"; st=$?
  if [ "$st" -ne 0 ] || [ -n "$out" ] || [ -e "$work/calls" ] || [ -e "$work/setup.log" ]; then
    echo "FAIL run $i of $runs: status $st"
    [ -n "$out" ] && printf '  output: %s\n' "$out"
    [ -e "$work/calls" ] && sed 's/^/  called: /' "$work/calls"
    [ -e "$work/setup.log" ] && echo "  wrote $VELMARIS_SETUP_LOG"
    fails=$((fails + 1))
    "$real_rm" -f "$work/calls" "$work/setup.log"
  fi
done
[ "$fails" -eq 0 ] && echo "ok   $runs runs of scripts/setup did nothing"
exit "$fails"
