#!/bin/sh
# no_test_hooks.sh <binary without hooks> <binary with hooks> <test_commands.cpp>
# The binary without the test hooks holds none of the end-to-end commands' names nor the other
# hooks' markers; the one with them holds every one (so the check can see what it looks for).
set -u
without="$1" with="$2" commands="$3"

names=$(sed -n 's/.*table\.add_[a-z]*("\(e2e_[a-z_]*\)".*/\1/p' "$commands")
if [ -z "$names" ]; then
  echo "no command registration found in $commands" >&2
  exit 1
fi
# The opener log, scripted dialogs, test drops, the take write's faults and the interface's word
# about automation.
markers="VELMARIS_OPENER_LOG VELMARIS_DIALOG_SCRIPT VELMARIS_TEST_DROP VELMARIS_TEST_TAKE_WRITE_FAULT __velmarisTestHooks"

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
strings -a "$without" > "$work/without" || exit 1
strings -a "$with" > "$work/with" || exit 1

status=0
for name in $names $markers; do
  if grep -qF "$name" "$work/without"; then
    echo "the binary without test hooks holds \"$name\"" >&2
    status=1
  fi
  if ! grep -qF "$name" "$work/with"; then
    echo "the binary with test hooks lacks \"$name\": the check cannot see it" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "no test hook in $without ($(echo $names $markers | wc -w) names checked)"
exit $status
