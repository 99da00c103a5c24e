#!/usr/bin/env bash
# The set-up's reading of ui/package.json's Node range: which installed Node versions it accepts
# (a wrong "yes" lets the interface's tools crash later, a wrong "no" reinstalls Node every run).
#   node_range_test.sh <source root>
set -u
VM_ROOT="$1"
. "$VM_ROOT/scripts/setup-lib.sh"
fails=0
while read -r version range want; do
  [ -z "$version" ] && continue
  range="${range//_/ }"
  st=0; vm_version_satisfies "$version" "$range" || st=$?
  if [ "$st" != "$want" ]; then
    echo "FAIL $version in '$range': status $st, want $want"; fails=$((fails + 1))
  fi
done <<'CASES'
20.19.0 >=20.19 0
20.20.2 >=20.19 0
20.18.9 >=20.19 1
18.20.4 >=20.19 1
26.10.0 >=20.19 0
22.12.0 ^20.19.0_||_>=22.12.0 0
22.11.0 ^20.19.0_||_>=22.12.0 1
21.7.3 ^20.19.0_||_>=22.12.0 1
20.19.5 >=_20.19_<21 0
21.0.0 >=_20.19_<21 1
20.19.5 ~20.19 0
20.20.0 ~20.19 1
24.0.0 >24 1
24.0.1 >24 0
20.19.0 latest 2
20.19.0 20.x 2
CASES
# The range is read from the "engines" object, not from another "node" key.
pkg="$(mktemp -d)"
trap 'rm -rf "$pkg"' EXIT
mkdir "$pkg/ui"
printf '{\n  "name": "x",\n  "devDependencies": { "node": "1.0.0" },\n  "engines": {\n    "npm": ">=9",\n    "node": "^20.19.0 || >=22.12.0"\n  }\n}\n' >"$pkg/ui/package.json"
got="$(VM_ROOT="$pkg" vm_node_range)"
[ "$got" = "^20.19.0 || >=22.12.0" ] || { echo "FAIL engines range read as '$got'"; fails=$((fails + 1)); }
[ "$fails" -eq 0 ] && echo "ok   node version ranges"
exit "$fails"
