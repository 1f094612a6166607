#!/usr/bin/env bash
# How fast SCANPM answers Ctrl-C, and what a large DAT costs to load.
#   bench/scanpm_stop.sh [BUILD_DIR] [SIGNATURES] [ROUNDS]   (default build/, 2000000, 5)
# Makes a DAT of SIGNATURES hash signatures, times a full load (SCANPM /LOADTEST on an empty
# staging folder) with its peak memory beside the DAT's size, then ROUNDS times sends SIGINT
# to a scan as soon as the scanner has the DAT open (seen in /proc, no fixed sleep) and prints
# the time from the signal to the end of the process: the least, the median and the most.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
sigs=${2:-2000000}
rounds=${3:-5}
[ -x "$build/bin/scanpm" ] || { echo "scanpm_stop: build first (scripts/build)" >&2; exit 1; }

work=$(mktemp -d /tmp/scanpm-stop-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/ZENTIS/DATNEW.\$\$\$" "$work/c/TREE"
folder=$work/c/ZENTIS
cp "$build/bin/scanpm" "$folder/SCANPM.EXE"
cp "$root"/tools/scanpm/dats/*.DAT "$folder/"
printf 'DRIVE_C=%s\nENGINE=local\n' "$work/c" > "$folder/ZENTIS.INI"
awk -v n="$sigs" 'BEGIN { for (i = 0; i < n; i++) printf "%016x%016x:%d:Big.Sig.%d\n", i * 2654435761 % 4294967296, i, 100 + i % 1000, i }' > "$folder/BIG.DAT"
size=$(stat -c %s "$folder/BIG.DAT")

cd "$folder"
t0=$(date +%s.%N)
peak=$( { /usr/bin/time -f '%M' ./SCANPM.EXE '/LOADTEST=DATNEW.$$$' /REPORT=DATTEST.TXT >/dev/null; } 2>&1 | tail -1)
t1=$(date +%s.%N)
echo "== BIG.DAT: $sigs hash signatures, $((size >> 20)) MB"
printf 'full load:            %8.3f s   peak memory %d MB   (%s)\n' \
  "$(awk "BEGIN { print $t1 - $t0 }")" "$((peak >> 10))" "$(head -2 DATTEST.TXT | tr -d '\r' | paste -sd' ')"

big=$(readlink -f BIG.DAT)
times=()
for ((r = 0; r < rounds; r++)); do
  ./SCANPM.EXE 'C:\TREE' /REPORT=STOP.LOG >/dev/null 2>&1 &
  pid=$!
  until ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "-> $big"; do :; done
  s0=$(date +%s.%N)
  kill -INT "$pid"
  wait "$pid" || true
  s1=$(date +%s.%N)
  times+=("$(awk "BEGIN { printf \"%.4f\", $s1 - $s0 }")")
  grep -q 'No scan was made.' STOP.LOG || { echo "scanpm_stop: no refusal in the report" >&2; exit 1; }
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
printf 'Ctrl-C while loading:  least %s s   median %s s   most %s s   (%d rounds)\n' \
  "$(echo "$sorted" | head -1)" "$(echo "$sorted" | sed -n "$(( (rounds + 1) / 2 ))p")" \
  "$(echo "$sorted" | tail -1)" "$rounds"
