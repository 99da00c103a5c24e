#!/usr/bin/env bash
# Project duplication sits above the folders whose files it copies: storage's own modules
# (project/, takes/) include nothing of the asset folders (stems, clips, the waveform and
# thumbnail caches), and no asset folder includes the duplication.
#   asset_ties_test.sh <src folder>
set -u
src="$1"
fails=0
check() {  # <folder> <pattern of includes it must not hold>
  local hits
  hits="$(grep -rnE "#include \"($2)/" "$src/$1" 2>/dev/null)"
  if [ -n "$hits" ]; then
    printf 'FAIL %s includes what it must not:\n%s\n' "$1" "$hits"
    fails=$((fails + 1))
  fi
}
for folder in storage/project storage/takes; do
  check "$folder" 'storage/stems|storage/clips|media/waveform|media/thumbnails|app/duplicate'
done
for folder in storage/stems storage/clips media/waveform media/thumbnails; do
  [ -d "$src/$folder" ] || { echo "FAIL no folder $src/$folder (the check would pass on nothing)"; fails=$((fails + 1)); }
  check "$folder" 'app/duplicate'
done
[ "$fails" -eq 0 ] && echo "ok"
exit "$fails"
