#!/usr/bin/env bash
# velmaris-cli as a user runs it: the table, one call, a run file; answers and exit statuses.
set -u
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work" HOME="$work/home"
mkdir -p "$XDG_DATA_HOME/app.velmaris" "$HOME"
fails=0

check() {  # name expected-status expected-stdout actual-status actual-stdout
  if [ "$2" != "$4" ] || [ "$3" != "$5" ]; then
    echo "FAIL $1: status $4 (want $2)"; echo "  got:  $5"; echo "  want: $3"; fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}

out="$("$cli" commands)"; st=$?
first="$(printf '%s\n' "$out" | head -n 3 | tr '\n' ';')"
check "commands lists the table in order" 0 "plugin:app|name sync;plugin:app|version sync;plugin:app|identifier sync;" $st "$first"
printf '%s\n' "$out" | grep -qx 'plugin:fs|read_file async' || { echo "FAIL commands: fs read_file async missing"; fails=$((fails + 1)); }

printf '%s\n' "$out" | grep -qx 'show_splashscreen_window sync' || { echo "FAIL commands: the app's window commands missing"; fails=$((fails + 1)); }

out="$("$cli" invoke show_splashscreen_window)"; st=$?
out="$(printf '%s\n' "$out" | grep -v '^\[splash-boot\]')"
check "a window command without windows" 1 '{"error":"window '"'"'splashscreen'"'"' not found"}' $st "$out"

out="$("$cli" invoke 'plugin:app|version')"; st=$?
check "invoke sync" 0 '{"ok":"1.10.0"}' $st "$out"

out="$("$cli" invoke 'plugin:path|join' '{"paths":["/a","b","../c"]}')"; st=$?
check "invoke with arguments" 0 '{"ok":"/a/c"}' $st "$out"

out="$("$cli" invoke 'plugin:path|join' '{"paths":["/a"],"paths":["/b"]}')"; st=$?
out="$(printf '%s' "$out" | sed 's/ at line [0-9]* column [0-9]*//')"
check "duplicate key refused" 1 '{"error":"invalid args for command `plugin:path|join`: duplicate key `paths`"}' $st "$out"

out="$("$cli" invoke 'Plugin:app|version')"; st=$?
check "unknown name" 1 '{"error":"Command Plugin:app|version not found"}' $st "$out"

out="$("$cli" invoke 'plugin:window|show' '{}')"; st=$?
check "not granted" 1 '{"error":"Command plugin:window|show not allowed by ACL"}' $st "$out"

out="$("$cli" invoke 'plugin:event|emit' '{"event":"splash-payload-ready","payload":{"projects":[]}}')"; st=$?
check "events before the answer" 0 '{"event":"splash-payload-ready","payload":{"projects":[]}}
{"ok":null}' $st "$out"

f="$XDG_DATA_HOME/app.velmaris/note.txt"
cat > "$work/run.jsonl" <<JSON
{"cmd":"plugin:fs|write_text_file","args":{"path":"$f","data":"bonjour"}}
{"cmd":"plugin:fs|read_text_file","args":{"path":"$f"}}
{"cmd":"plugin:fs|read_file","args":{"path":"$f"}}

{"cmd":"plugin:fs|read_text_file","args":{"path":"$XDG_DATA_HOME/app.velmaris/cookies"}}
{"cmd":"plugin:event|emit","args":{"event":"done"}}
{"waitEvent":"done","timeoutMs":2000}
{"cmd":"plugin:app|name"}
JSON
out="$("$cli" run "$work/run.jsonl")"; st=$?
check "run file: all calls run, one error" 1 '{"ok":null}
{"ok":"bonjour"}
{"ok":[98,111,110,106,111,117,114]}
{"error":"forbidden path: '"$XDG_DATA_HOME"'/app.velmaris/cookies"}
{"event":"done","payload":null}
{"ok":null}
{"ok":"Velmaris"}' $st "$out"

out="$("$cli" invoke 'plugin:fs|read_file' '{"path":"'"$f"'"}')"; st=$?
check "invoke a raw-body command with its body" 0 '{"ok":[98,111,110,106,111,117,114]}' $st "$out"

echo '[{"cmd":"plugin:app|identifier"},{"cmd":"plugin:os|family","args":{}}]' > "$work/run.json"
out="$("$cli" run "$work/run.json")"; st=$?
check "run file as an array" 0 '{"ok":"app.velmaris"}
{"ok":"unix"}' $st "$out"

cat > "$work/refs.json" <<'JSON'
[{"cmd":"plugin:path|join","args":{"paths":["/a","b"]}},
 {"cmd":"plugin:path|join","args":{"paths":["$1","c"]}},
 {"cmd":"plugin:path|join","args":{"paths":["$9"]}},
 {"cmd":"plugin:app|identifier"},
 {"cmd":"plugin:path|join","args":{"paths":["$1/x"]}},
 {"cmd":"plugin:path|join","args":{"paths":["$$1","$1x"]}}]
JSON
out="$("$cli" run "$work/refs.json")"; st=$?
check "run file: earlier answers by number" 1 '{"ok":"/a/b"}
{"ok":"/a/b/c"}
{"error":"no answer $9 yet"}
{"ok":"app.velmaris"}
{"error":"nothing at $1/x"}
{"ok":"$$1/$1x"}' $st "$out"

"$cli" >/dev/null 2>&1; st=$?
check "usage" 2 "" $st ""

exit $fails
