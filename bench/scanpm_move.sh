#!/usr/bin/env bash
# /MOVE against /DEL when every infected file has one name.
#   bench/scanpm_move.sh [BUILD_DIR] [FILES]        (default build/, 10000)
# Lays out FILES folders each holding EICAR.COM (the anti-virus test file, made here from its
# published 68 characters), then times SCANPM C:\ /SUB /DEL and SCANPM C:\ /SUB /MOVE C:\Q on
# fresh copies of the tree, checks that every file was deleted or moved (all FILES names taken
# in C:\Q, none overwritten), and prints both times and their ratio.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
files=${2:-10000}
[ -x "$build/bin/scanpm" ] || { echo "scanpm_move: build first (scripts/build)" >&2; exit 1; }

work=$(mktemp -d /tmp/scanpm-move-XXXXXX)
trap 'rm -rf "$work"' EXIT
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'

mkdir -p "$work/folder"
cp "$build/bin/scanpm" "$work/folder/SCANPM.EXE"
cp "$root"/tools/scanpm/dats/*.DAT "$work/folder/"
printf 'DRIVE_C=%s\nENGINE=local\n' "$work/c" > "$work/folder/ZENTIS.INI"

# The tree, made once and copied for each run.
mkdir -p "$work/tree"
printf '%s' "$eicar" > "$work/EICAR.COM"
python3 - "$work/tree" "$files" "$work/EICAR.COM" <<'PY'
import os, shutil, sys
tree, n, src = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(src, "rb").read()
for i in range(n):
    d = os.path.join(tree, "D%05d" % i)
    os.mkdir(d)
    with open(os.path.join(d, "EICAR.COM"), "wb") as f:
        f.write(data)
PY

now() { date +%s.%N; }
run() {
  rm -rf "$work/c"
  cp -r "$work/tree" "$work/c"
  local t0 t1
  t0=$(now)
  (cd "$work/folder" && ./SCANPM.EXE 'C:\' /SUB "$@" /REPORT=RUN.LOG >/dev/null 2>&1) || true
  t1=$(now)
  awk "BEGIN { printf \"%.3f\", $t1 - $t0 }"
}

del=$(run /DEL)
left=$(find "$work/c" -name EICAR.COM | wc -l)
move=$(run /MOVE 'C:\Q')
moved=$(find "$work/c/Q" -type f | wc -l)
left_after_move=$(find "$work/c" -path "$work/c/Q" -prune -o -name EICAR.COM -print | wc -l)
not_moved=$(grep -c "not moved" "$work/folder/RUN.LOG" || true)

echo "== $files folders, each holding EICAR.COM"
printf '/DEL:              %8s s   (%s files left)\n' "$del" "$left"
printf '/MOVE C:\\Q:        %8s s   (%s files in C:\\Q, %s left, %s not moved)\n' \
  "$move" "$moved" "$left_after_move" "$not_moved"
awk "BEGIN { printf \"ratio /MOVE : /DEL  %8.2f\n\", $move / $del }"
[ "$left" -eq 0 ] && [ "$moved" -eq "$files" ] && [ "$left_after_move" -eq 0 ] || {
  echo "scanpm_move: not every file was deleted or moved" >&2
  exit 1
}
