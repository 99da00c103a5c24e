#!/usr/bin/env bash
# Every command README.md names (after "velmaris-cli invoke", or as "cmd" in a run file) is in
# the command table: the README's promises stay true as commands land, move or are renamed.
#   readme_commands_test.sh <velmaris-cli> <README.md>
set -u
cli="$1"
readme="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work" HOME="$work/home"
mkdir -p "$HOME"
table="$("$cli" commands)" || { echo "FAIL velmaris-cli commands failed"; exit 1; }
names="$(grep -oE "velmaris-cli invoke +'?[^ '\`]+" "$readme" | sed -E "s/^velmaris-cli invoke +'?//"
         grep -oE '"cmd" *: *"[^"]+"' "$readme" | sed -E 's/^"cmd" *: *"//; s/"$//')"
names="$(printf '%s\n' "$names" | grep -v '^<' | sort -u)"
[ -n "$names" ] || { echo "FAIL no command found in $readme (the check would pass on nothing)"; exit 1; }
fails=0
while read -r name; do
  [ -z "$name" ] && continue
  if awk -v n="$name" '$1 == n { found = 1 } END { exit !found }' <<<"$table"; then
    echo "ok   $name"
  else
    echo "FAIL README.md names $name, which velmaris-cli commands does not list"; fails=$((fails + 1))
  fi
done <<<"$names"
exit "$fails"
