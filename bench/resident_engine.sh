#!/usr/bin/env bash
# SCANPM on clamd: the resident engine and running daemons against the local engine and the peers.
#   bench/resident_engine.sh [BUILD_DIR]        (default build/)
# 1. A small tree (50 files) with a signature set of real size (3 million hash signatures beside
#    the demo DATs): the first resident scan (the daemon loads the set) against clamscan, and the
#    later ones against clamdscan --multiscan --fdpass on the same daemon.
# 2. The 2,400-file corpus of scanner_speed.sh with the demo DATs: resident against the local
#    engine's best, with the findings compared to clamscan's.
# 3. Two clamd on loopback TCP (standing for two machines) against one: the same findings, and
#    the share of the files each daemon took.
# 4. Ctrl-C in the middle of a scan of the corpus, local and resident: the time from the signal to
#    the end of SCANPM, with the report's summary written.
# Memory: the resident daemons' RSS beside SCANPM's own (and the local engine's).
# Prints every figure and the ratios, and PASS or what failed.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${RESIDENT_BENCH_RUNS:-5}
hashes=${RESIDENT_BENCH_SIGNATURES:-3000000}
for tool in clamscan clamd clamdscan python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "resident_engine: $tool is not installed" >&2; exit 1; }
done
[ -x "$build/bin/scanpm" ] || { echo "resident_engine: build first (scripts/build)" >&2; exit 1; }

work=$(mktemp -d /tmp/scanpm-resident-XXXXXX)
pids=()
# Ends the resident engines this run started (what ZENTIS.EXE does when it ends).
end_resident() {
  local k
  for k in $(keepers); do kill "$k" 2>/dev/null || true; done
  sleep 0.3
}
# The keepers of resident engines whose database links lead into this run's folders.
keepers() {
  local place
  for place in "${XDG_RUNTIME_DIR:-/tmp}"/zentis-engine-"$(id -u)"-* /tmp/zentis-engine-"$(id -u)"-*; do
    [ -f "$place/keeper.pid" ] || continue
    if readlink "$place"/daemon-*/db/* 2>/dev/null | grep -q "^$work/"; then cat "$place/keeper.pid"; fi
  done | sort -u
}
# The folder of the resident engine's daemons for the working folder $1.
resident_folder() {
  local place
  for place in "${XDG_RUNTIME_DIR:-/tmp}"/zentis-engine-"$(id -u)"-* /tmp/zentis-engine-"$(id -u)"-*; do
    if readlink "$place"/daemon-*/db/* 2>/dev/null | grep -q "^$1/"; then
      ls -d "$place"/daemon-* 2>/dev/null | head -1
      return
    fi
  done
}
cleanup() {
  end_resident
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
holds() { awk "BEGIN { exit !($1) }"; }
timed() { local t0 t1; t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now); calc "$t1 - $t0"; }
best_time() {
  local best="" t
  for _ in $(seq "$runs"); do
    t=$(timed "$@")
    if [ -z "$best" ] || holds "$t < $best"; then best=$t; fi
  done
  printf '%.3f' "$best"
}
# Peak RSS in MB of SCANPM in the folder $1 with the arguments after it.
peak_mb() {
  local folder=$1; shift
  (cd "$folder" && /usr/bin/time -o "$work/time.out" -f %M ./SCANPM.EXE "$@" >/dev/null 2>&1) || true
  tail -1 "$work/time.out" | awk '{ printf "%.0f", $1 / 1024 }'
}
rss_mb() { awk '/VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# A working folder: SCANPM, the demo DATs (and more DATs given), drive C: the tree $2.
make_folder() {
  local folder=$1 tree=$2; shift 2
  mkdir -p "$folder"
  cp "$build/bin/scanpm" "$folder/SCANPM.EXE"
  cp "$root"/tools/scanpm/dats/*.DAT "$folder/"
  for extra in "$@"; do cp "$extra" "$folder/"; done
  printf 'DRIVE_C=%s\nDRIVE_D=%s\n' "$tree" "$folder" > "$folder/ZENTIS.INI"
}
engine() { sed -i '/^ENGINE=/d' "$1/ZENTIS.INI"; echo "ENGINE=$2" >> "$1/ZENTIS.INI"; }
scanpm() { (cd "$1" && shift && ./SCANPM.EXE "$@"); }
findings() { tr -d '\r' < "$1" | sed -n 's/^C:\\\(.*\)  Infected: \(.*\)$/\1 \2/p' | tr '\\' '/' | sort; }
peer_list() { sed -n "s|^$2/\(.*\): \(.*\) FOUND\$|\1 \2|p" "$1" | sed 's/\.UNOFFICIAL$//' | sort; }
ok=1
fail() { echo "FAIL: $*"; ok=0; }

echo "== 1. a small tree with $hashes hash signatures"
python3 - "$work/small" <<'PY'
import os, random, sys
eicar = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
rnd = random.Random(16)
for i in range(50):
    d = os.path.join(sys.argv[1], "DIR%d" % (i % 5))
    os.makedirs(d, exist_ok=True)
    body = eicar if i % 10 == 3 else bytes(rnd.getrandbits(8) for _ in range(rnd.randint(1000, 60000)))
    with open(os.path.join(d, "FILE%02d.%s" % (i, "COM" if i % 2 else "EXE")), "wb") as f:
        f.write(body)
PY
python3 - "$work/BIG.DAT" "$hashes" <<'PY'
import hashlib, sys
with open(sys.argv[1], "w") as out:
    for i in range(int(sys.argv[2])):
        out.write("%s:%d:Bench.Hash.%d\n" % (hashlib.md5(b"bench%d" % i).hexdigest(), 1000 + i % 5000, i))
PY
db=$work/db
mkdir -p "$db"
cp "$root/tools/scanpm/dats/EICAR.DAT" "$db/eicar.ndb"
cp "$root/tools/scanpm/dats/DEMO.DAT" "$db/demo.ndb"
cp "$root/tools/scanpm/dats/HASHES.DAT" "$db/hashes.hdb"
cp "$work/BIG.DAT" "$db/big.hdb"
small=$work/small-folder
make_folder "$small" "$work/small" "$work/BIG.DAT"
find "$work" -type f -exec cat {} + >/dev/null
engine "$small" resident
t_first=$(timed scanpm "$small" 'C:\' /SUB /ALL /REPORT=FIRST.LOG)
t_again=$(best_time scanpm "$small" 'C:\' /SUB /ALL /REPORT=AGAIN.LOG)
daemons_folder=$(resident_folder "$small")
sock=$daemons_folder/clamd-0.sock
[ -S "$sock" ] || { echo "resident_engine: no resident engine was started" >&2; exit 1; }
printf 'LocalSocket %s\n' "$sock" > "$work/resident-clamd.conf"
run_clamdscan() { clamdscan -c "$work/resident-clamd.conf" --multiscan --fdpass --no-summary -i "$work/small" > "$work/clamdscan.out"; }
t_clamdscan=$(best_time run_clamdscan)
t_clamscan=$(best_time clamscan -r -d "$db" --no-summary -i "$work/small")
daemon_count=0
resident_rss=0
for pid_file in "$daemons_folder"/clamd-*.pid; do
  daemon_count=$((daemon_count + 1))
  resident_rss=$((resident_rss + $(rss_mb "$(cat "$pid_file")")))
done
scanpm_rss=$(peak_mb "$small" 'C:\' /SUB /ALL)
engine "$small" local
t_local=$(best_time scanpm "$small" 'C:\' /SUB /ALL)
local_rss=$(peak_mb "$small" 'C:\' /SUB /ALL /REPORT=LOCAL.LOG)
clamscan -r -d "$db" --no-summary -i "$work/small" > "$work/clamscan-small.out" 2>/dev/null || true
findings "$small/AGAIN.LOG" > "$work/resident-small.list"
findings "$small/LOCAL.LOG" > "$work/local-small.list"
peer_list "$work/clamscan-small.out" "$work/small" > "$work/clamscan-small.list"
printf 'resident, first scan (loads the set)   %8.3f s   clamscan %8.3f s   ratio %.2f (needed: at most 1.2)\n' "$t_first" "$t_clamscan" "$(calc "$t_first / $t_clamscan")"
printf 'resident, later scans (best of %d)      %8.3f s   clamdscan --multiscan --fdpass %8.3f s   ratio %.2f (needed: at most 2)\n' "$runs" "$t_again" "$t_clamdscan" "$(calc "$t_again / $t_clamdscan")"
printf 'local engine (loads the set each time) %8.3f s   resident is %.0fx faster\n' "$t_local" "$(calc "$t_local / $t_again")"
printf 'memory: resident engine %s MB in %d clamd, SCANPM on it %s MB; SCANPM with the local engine %s MB\n' "$resident_rss" "$daemon_count" "$scanpm_rss" "$local_rss"
echo "findings: resident $(wc -l < "$work/resident-small.list"), local $(wc -l < "$work/local-small.list"), clamscan $(wc -l < "$work/clamscan-small.list")"
holds "$t_first <= 1.2 * $t_clamscan" || fail "the first resident scan is slower than 1.2x clamscan"
holds "$t_again <= 2 * $t_clamdscan" || fail "later resident scans are slower than 2x clamdscan"
cmp -s "$work/resident-small.list" "$work/local-small.list" || fail "resident and local differ on the small tree"
cmp -s "$work/resident-small.list" "$work/clamscan-small.list" || fail "resident and clamscan differ on the small tree"
end_resident

echo "== 2. the 2,400-file corpus, demo DATs"
python3 "$root/bench/make_scan_corpus.py" "$work/corpus" >/dev/null
corpus=$work/corpus-folder
make_folder "$corpus" "$work/corpus"
find "$work/corpus" -type f -exec cat {} + >/dev/null
engine "$corpus" local
t_local=$(best_time scanpm "$corpus" 'C:\' /SUB /ALL /UNZIP /REPORT=LOCAL.LOG)
engine "$corpus" resident
scanpm "$corpus" 'C:\' /SUB /ALL /UNZIP >/dev/null || true
t_resident=$(best_time scanpm "$corpus" 'C:\' /SUB /ALL /UNZIP /REPORT=RESIDENT.LOG)
mkdir -p "$work/db-demo" && cp "$db"/eicar.ndb "$db"/demo.ndb "$db"/hashes.hdb "$work/db-demo/"
clamscan -r -d "$work/db-demo" --no-summary -i "$work/corpus" > "$work/clamscan.out" 2>/dev/null || true
findings "$corpus/LOCAL.LOG" > "$work/local.list"
findings "$corpus/RESIDENT.LOG" > "$work/resident.list"
peer_list "$work/clamscan.out" "$work/corpus" > "$work/clamscan.list"
printf 'local (best of %d)      %8.3f s\n' "$runs" "$t_local"
printf 'resident (best of %d)   %8.3f s   ratio resident/local %.2f (needed: at most 1)   %s\n' "$runs" "$t_resident" "$(calc "$t_resident / $t_local")" "$(tr -d '\r' < "$corpus/RESIDENT.LOG" | sed -n 's/^Engine: resident clamd, [a-z ]*, \(.*daemons*.*\)$/\1/p')"
echo "findings: resident $(wc -l < "$work/resident.list"), local $(wc -l < "$work/local.list"), clamscan $(wc -l < "$work/clamscan.list")"
diff "$work/resident.list" "$work/clamscan.list" | sed 's/^/  /' || true
holds "$t_resident <= $t_local" || fail "resident is slower than the local engine on the corpus"
cmp -s "$work/resident.list" "$work/clamscan.list" || fail "resident and clamscan differ on the corpus"
[ -s "$work/resident.list" ] || fail "no findings at all"
end_resident

echo "== 3. two clamd on loopback TCP"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ports=()
for name in a b; do
  port=$(free_port)
  cat > "$work/tcp-$name.conf" <<CONF
TCPSocket $port
TCPAddr 127.0.0.1
DatabaseDirectory $work/db-demo
Foreground yes
LogFile $work/tcp-$name.log
MaxThreads 8
StreamMaxLength 200M
CONF
  clamd -c "$work/tcp-$name.conf" >/dev/null 2>&1 &
  pids+=($!)
  ports+=("$port")
done
for _ in $(seq 300); do
  grep -q "TCP: Setting connection queue" "$work/tcp-a.log" 2>/dev/null &&
    grep -q "TCP: Setting connection queue" "$work/tcp-b.log" 2>/dev/null && break
  sleep 0.1
done
engine "$corpus" "tcp:127.0.0.1:${ports[0]}"
t_one=$(timed scanpm "$corpus" 'C:\' /SUB /ALL /REPORT=ONE.LOG)
engine "$corpus" "tcp:127.0.0.1:${ports[0]},127.0.0.1:${ports[1]}"
t_two=$(timed scanpm "$corpus" 'C:\' /SUB /ALL /REPORT=TWO.LOG)
findings "$corpus/ONE.LOG" > "$work/one.list"
findings "$corpus/TWO.LOG" > "$work/two.list"
printf 'one daemon  %8.3f s   %s findings\n' "$t_one" "$(wc -l < "$work/one.list")"
printf 'two daemons %8.3f s   %s findings\n' "$t_two" "$(wc -l < "$work/two.list")"
tr -d '\r' < "$corpus/TWO.LOG" | grep '^  clamd ' | sed 's/^/  share: /'
cmp -s "$work/one.list" "$work/two.list" || fail "two daemons found other than one"
[ -s "$work/two.list" ] || fail "no findings on the daemons"
[ "$(tr -d '\r' < "$corpus/TWO.LOG" | grep -c '^  clamd .*: [1-9]')" = 2 ] || fail "a daemon took no file"

echo "== 4. Ctrl-C in the middle of a scan of the corpus"
# The time from SIGINT to the end of SCANPM, sent once the scanner holds a file of the corpus open.
stop_times() {
  local t=() pid s0 s1 r
  for ((r = 0; r < runs; r++)); do
    (cd "$corpus" && exec ./SCANPM.EXE 'C:\' /SUB /ALL /UNZIP /REPORT=STOP.LOG >/dev/null 2>&1) &
    pid=$!
    until ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "-> $work/corpus/"; do
      kill -0 "$pid" 2>/dev/null || break
    done
    s0=$(now)
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" || true
    s1=$(now)
    grep -q 'Scan interrupted by Ctrl-Break' "$corpus/STOP.LOG" && grep -q '^Summary' "$corpus/STOP.LOG" ||
      fail "$1: no interrupted scan with its summary in the report"
    t+=("$(calc "$s1 - $s0")")
  done
  printf '%s\n' "${t[@]}" | sort -n
}
for kind in local resident; do
  engine "$corpus" "$kind"
  scanpm "$corpus" 'C:\' /SUB /ALL /UNZIP >/dev/null 2>&1 || true   # a resident engine loaded first
  sorted=$(stop_times "$kind")
  median=$(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")
  most=$(echo "$sorted" | tail -1)
  printf '%-8s  Ctrl-C to the end: median %.3f s   most %.3f s   (%d rounds; needed: at most 0.3)\n' "$kind" "$median" "$most" "$runs"
  holds "$most <= 0.3" || fail "$kind: Ctrl-C took more than 0.3 s"
done
end_resident

[ "$ok" = 1 ] && echo "PASS"
[ "$ok" = 1 ]
