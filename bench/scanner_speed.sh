#!/usr/bin/env bash
# The scanner against its peers on one corpus and one set of signatures.
#   bench/scanner_speed.sh [BUILD_DIR]        (default build/)
# Generates a tree of 2,400 files and about 550 MB (a few infected, some inside zips), then times
#   SCANPM C:\ /SUB /ALL /UNZIP      (signature loading included)
#   clamscan -r                      (single-threaded)
#   clamdscan --multiscan            (against a clamd started here on a temporary socket)
# with the default DAT set as their databases, prints the findings each made and the difference
# of the lists (it must be empty), the times and the ratios, and checks that SCANPM is faster than
# clamscan by at least half the number of cores and faster than clamdscan.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${SCAN_BENCH_RUNS:-3}
cores=$(nproc)
for tool in clamscan clamd clamdscan python3; do
  command -v "$tool" >/dev/null || { echo "scanner_speed: $tool is not installed" >&2; exit 1; }
done
[ -x "$build/bin/scanpm" ] || { echo "scanner_speed: build first (scripts/build)" >&2; exit 1; }

work=$(mktemp -d /tmp/scanpm-bench-XXXXXX)
clamd_pid=""
cleanup() {
  [ -n "$clamd_pid" ] && kill "$clamd_pid" 2>/dev/null && wait "$clamd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

corpus=$work/drive_c
echo "== corpus"
python3 "$root/bench/make_scan_corpus.py" "$corpus"
du -sh "$corpus" | cut -f1 | sed 's/^/size on disk: /'

# The same signatures for all: the DAT files, under the extension of their format for the peers.
db=$work/db
mkdir -p "$db" "$work/folder"
cp "$root/tools/scanpm/dats/EICAR.DAT" "$db/eicar.ndb"
cp "$root/tools/scanpm/dats/DEMO.DAT" "$db/demo.ndb"
cp "$root/tools/scanpm/dats/HASHES.DAT" "$db/hashes.hdb"
cp "$build/bin/scanpm" "$work/folder/SCANPM.EXE"
cp "$root"/tools/scanpm/dats/*.DAT "$work/folder/"
printf 'DRIVE_C=%s\nDRIVE_D=%s\nENGINE=local\n' "$corpus" "$work/folder" > "$work/folder/ZENTIS.INI"

# Every file read once, so all three scan from the page cache.
find "$corpus" -type f -exec cat {} + >/dev/null

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
holds() { awk "BEGIN { exit !($1) }"; }
# Best of $runs wall-clock times of a command, in seconds.
best_time() {
  local best="" t0 t1 t
  for _ in $(seq "$runs"); do
    t0=$(now)
    "$@" >/dev/null 2>&1 || true
    t1=$(now)
    t=$(calc "$t1 - $t0")
    if [ -z "$best" ] || holds "$t < $best"; then best=$t; fi
  done
  printf '%.3f' "$best"
}

run_scanpm() { (cd "$work/folder" && ./SCANPM.EXE 'C:\' /SUB /ALL /UNZIP /VID /REPORT=SCAN.LOG); }
run_clamscan() { clamscan -r -d "$db" --no-summary -i "$corpus" > "$work/clamscan.out"; }

# clamd on a socket of its own, with the same databases.
cat > "$work/clamd.conf" <<CONF
LocalSocket $work/clamd.sock
DatabaseDirectory $db
TemporaryDirectory $work
Foreground yes
LogFile $work/clamd.log
PidFile $work/clamd.pid
MaxThreads $cores
CONF
clamd -c "$work/clamd.conf" > "$work/clamd.out" 2>&1 &
clamd_pid=$!
for _ in $(seq 300); do [ -S "$work/clamd.sock" ] && break; sleep 0.1; done
[ -S "$work/clamd.sock" ] || { echo "scanner_speed: clamd did not start" >&2; cat "$work/clamd.log" >&2; exit 1; }
run_clamdscan() {
  clamdscan -c "$work/clamd.conf" --multiscan --no-summary -i "$corpus" > "$work/clamdscan.out"
}

echo "== findings"
run_scanpm >/dev/null || true
run_clamscan || true
run_clamdscan || true
# One line per finding: relative path and signature name, the peers' unsigned-database mark removed.
tr -d '\r' < "$work/folder/SCAN.LOG" | sed -n 's/^C:\\\(.*\)  Infected: \(.*\)$/\1 \2/p' | tr '\\' '/' | sort > "$work/scanpm.list"
peer_list() { sed -n "s|^$corpus/\(.*\): \(.*\) FOUND\$|\1 \2|p" "$1" | sed 's/\.UNOFFICIAL$//' | sort; }
peer_list "$work/clamscan.out" > "$work/clamscan.list"
peer_list "$work/clamdscan.out" > "$work/clamdscan.list"
echo "SCANPM: $(wc -l < "$work/scanpm.list")  clamscan: $(wc -l < "$work/clamscan.list")  clamdscan: $(wc -l < "$work/clamdscan.list")"
sed 's/^/  /' "$work/scanpm.list"
echo "difference SCANPM / clamscan (empty when they agree):"
diff "$work/scanpm.list" "$work/clamscan.list" | sed 's/^/  /' || true
echo "difference SCANPM / clamdscan --multiscan (empty when they agree):"
diff "$work/scanpm.list" "$work/clamdscan.list" | sed 's/^/  /' || true
same=1
cmp -s "$work/scanpm.list" "$work/clamscan.list" || same=0
cmp -s "$work/scanpm.list" "$work/clamdscan.list" || same=0
[ -s "$work/scanpm.list" ] || same=0

echo "== times (best of $runs, $cores cores)"
t_scanpm=$(best_time run_scanpm)
t_clamscan=$(best_time run_clamscan)
t_clamd=$(best_time run_clamdscan)
ratio_clamscan=$(calc "$t_clamscan / $t_scanpm")
ratio_clamd=$(calc "$t_clamd / $t_scanpm")
need=$(calc "$cores / 2")
printf 'SCANPM /SUB /ALL /UNZIP   %8.3f s\n' "$t_scanpm"
printf 'clamscan -r               %8.3f s   SCANPM is %.1fx faster (needed: %.1fx)\n' "$t_clamscan" "$ratio_clamscan" "$need"
printf 'clamdscan --multiscan     %8.3f s   SCANPM is %.1fx faster (needed: above 1x)\n' "$t_clamd" "$ratio_clamd"
printf 'clamdscan / clamscan      %8.2f\n' "$(calc "$t_clamd / $t_clamscan")"

ok=1
[ "$same" = 1 ] || { echo "FAIL: the findings differ"; ok=0; }
holds "$ratio_clamscan >= $need" || { echo "FAIL: not fast enough against clamscan"; ok=0; }
holds "$ratio_clamd > 1" || { echo "FAIL: not faster than clamdscan"; ok=0; }
[ "$ok" = 1 ] && echo "PASS"
[ "$ok" = 1 ]
