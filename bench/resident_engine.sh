#!/usr/bin/env bash
# SCANPM on clamd: the resident engine and running daemons against the local engine and the peers.
#   bench/resident_engine.sh [BUILD_DIR]        (default build/)
# Every pair is measured side by side, one run of each in turn, best of RESIDENT_BENCH_RUNS (5),
# so that the load of a shared machine falls on both alike.
# 1. A small tree (50 files) with a signature set of real size (3 million hash signatures beside
#    the demo DATs): the first resident scan (the daemon loads the set) against clamscan, and the
#    later ones against clamdscan --multiscan --fdpass on the same daemon.
# 2. The 2,400-file corpus of scanner_speed.sh with the demo DATs: the first resident scan (the
#    engine started for it) against the local engine; the loaded scan against clamdscan
#    --multiscan --fdpass on the same daemons and against the daemons' own processor time divided
#    by the processors; the findings compared to clamscan's.
# 3. One clamd on loopback TCP: SCANPM (ENGINE=tcp:) against clamdscan --stream --multiscan (and
#    --stream alone, one file at a time) on the same daemon, on 1,000 files of 4 KB and on the
#    corpus.
# 4. Two clamd on loopback TCP (standing for two machines) against one: the same findings, and
#    the share of the files each daemon took.
# 5. Ctrl-C in the middle of a scan of the corpus, local and resident: the time from the signal to
#    the end of SCANPM, with the report's summary written.
# Memory: the resident daemons' RSS beside SCANPM's own (and the local engine's).
# Prints every figure and the ratios with their goals, and PASS or what failed.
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
# The configuration file of the clamd process $1, as this shell reaches it: a resident daemon
# names its files through its folder as its own descriptor 3 (/proc/self/fd/3).
clamd_conf() {
  local conf
  conf=$(tr '\0' '\n' 2>/dev/null < "/proc/$1/cmdline" | sed -n '/^-c$/{n;p}' | head -1) || true
  [ -n "$conf" ] || conf=$(tr '\0' '\n' 2>/dev/null < "/proc/$1/cmdline" | sed -n 's/^--config-file=//p') || true
  printf '%s\n' "$conf" | sed "s#^/proc/self/#/proc/$1/#"
}
# The resident clamd processes that hold DATs of the folder $1 (all of this run's when none is
# given): each holds the set's DATs open, and loads them through those handles. (The TCP daemons
# this script starts hold none: their sets are copies.)
resident_clamds() {
  local pid
  for pid in $(pgrep -x clamd 2>/dev/null); do
    [ -f "$(clamd_conf "$pid")" ] || continue
    if readlink /proc/"$pid"/fd/* 2>/dev/null | grep -qi "^${1:-$work}/.*\.DAT$"; then echo "$pid"; fi
  done
}
# The local socket of the first resident daemon for the folder $1, as this shell reaches it.
resident_socket() {
  local pid
  for pid in $(resident_clamds "$1"); do
    sed -n 's/^LocalSocket //p' "$(clamd_conf "$pid")" | head -1 | sed "s#^/proc/self/#/proc/$pid/#"
    return
  done
}
# Ends the resident engines this run started, as ZENTIS.EXE does when it ends: through SCANPM's
# own switch where it has one, else through the daemons' keeper (their parent).
end_resident() {
  local folder pid
  for folder in "${folders[@]}"; do
    (cd "$folder" && timeout 10 ./SCANPM.EXE /STOPENGINE >/dev/null 2>&1) || true
  done
  for pid in $(resident_clamds); do
    kill "$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null)" 2>/dev/null || true
  done
  for _ in $(seq 100); do [ -z "$(resident_clamds)" ] && break; sleep 0.05; done
}
# The processor time (seconds) the resident clamd processes of folder $1 have used so far.
clamd_cpu() {
  local pid total=0 ticks
  ticks=$(getconf CLK_TCK)
  for pid in $(resident_clamds "$1"); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  calc "$total / $ticks"
}
folders=()
# Waits until every daemon of the resident engine of folder $1 (with the switches after it) has
# loaded the set: the loaded engine, as later scans meet it.
wait_loaded() {
  local folder=$1; shift
  for _ in $(seq 120); do
    scanpm "$folder" 'C:\' /SUB /ALL "$@" /REPORT=WARM.LOG >/dev/null 2>&1 || true
    tr -d '\r' < "$folder/WARM.LOG" | grep -q '^Engine: resident clamd, already loaded, [0-9]* daemons*$' && return
    sleep 0.5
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
# Two commands, $1 and $2 (functions), measured in turn, one run of each, RUNS times: the best of
# each into $pair_a and $pair_b. $3, when given, runs before each run of the first (a fresh start).
pair_best() {
  local a="" b="" t
  for _ in $(seq "$runs"); do
    [ -z "${3:-}" ] || "$3"
    t=$(timed "$1")
    if [ -z "$a" ] || holds "$t < $a"; then a=$t; fi
    t=$(timed "$2")
    if [ -z "$b" ] || holds "$t < $b"; then b=$t; fi
  done
  pair_a=$(printf '%.3f' "$a")
  pair_b=$(printf '%.3f' "$b")
}
verdict() { if holds "$1"; then echo "within goal"; else echo "NOT within goal"; fi; }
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
  folders+=("$folder")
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
small_first() { scanpm "$small" 'C:\' /SUB /ALL /REPORT=FIRST.LOG; }
small_clamscan() { clamscan -r -d "$db" --no-summary -i "$work/small"; }
pair_best small_first small_clamscan end_resident
t_first=$pair_a t_clamscan=$pair_b
wait_loaded "$small"
sock=$(resident_socket "$small")
[ -S "$sock" ] || { echo "resident_engine: no resident engine was started" >&2; exit 1; }
printf 'LocalSocket %s\n' "$sock" > "$work/resident-clamd.conf"
small_again() { scanpm "$small" 'C:\' /SUB /ALL /REPORT=AGAIN.LOG; }
run_clamdscan() { clamdscan -c "$work/resident-clamd.conf" --multiscan --fdpass --no-summary -i "$work/small" > "$work/clamdscan.out"; }
pair_best small_again run_clamdscan
t_again=$pair_a t_clamdscan=$pair_b
daemon_count=0
resident_rss=0
for pid in $(resident_clamds "$small"); do
  daemon_count=$((daemon_count + 1))
  resident_rss=$((resident_rss + $(rss_mb "$pid")))
done
scanpm_rss=$(peak_mb "$small" 'C:\' /SUB /ALL)
engine "$small" local
t_local=$(best_time scanpm "$small" 'C:\' /SUB /ALL)
local_rss=$(peak_mb "$small" 'C:\' /SUB /ALL /REPORT=LOCAL.LOG)
clamscan -r -d "$db" --no-summary -i "$work/small" > "$work/clamscan-small.out" 2>/dev/null || true
findings "$small/AGAIN.LOG" > "$work/resident-small.list"
findings "$small/LOCAL.LOG" > "$work/local-small.list"
peer_list "$work/clamscan-small.out" "$work/small" > "$work/clamscan-small.list"
printf 'resident, first scan (loads the set)   %8.3f s   clamscan %8.3f s   ratio %.2f (goal: at most 1.2, %s)\n' "$t_first" "$t_clamscan" "$(calc "$t_first / $t_clamscan")" "$(verdict "$t_first <= 1.2 * $t_clamscan")"
printf 'resident, later scans                  %8.3f s   clamdscan --multiscan --fdpass %8.3f s   ratio %.2f (goal: at most 2, %s)\n' "$t_again" "$t_clamdscan" "$(calc "$t_again / $t_clamdscan")" "$(verdict "$t_again <= 2 * $t_clamdscan")"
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
local_folder=$work/corpus-local
make_folder "$local_folder" "$work/corpus"
find "$work/corpus" -type f -exec cat {} + >/dev/null
engine "$local_folder" local
engine "$corpus" resident
corpus_first() { scanpm "$corpus" 'C:\' /SUB /ALL /UNZIP /REPORT=FIRST.LOG; }
corpus_local() { scanpm "$local_folder" 'C:\' /SUB /ALL /UNZIP /REPORT=LOCAL.LOG; }
pair_best corpus_first corpus_local end_resident
t_first=$pair_a t_local=$pair_b
first_engine=$(tr -d '\r' < "$corpus/FIRST.LOG" | sed -n 's/^Engine: resident clamd, //p')
wait_loaded "$corpus" /UNZIP
printf 'LocalSocket %s\n' "$(resident_socket "$corpus")" > "$work/corpus-clamd.conf"
corpus_loaded() { scanpm "$corpus" 'C:\' /SUB /ALL /UNZIP /REPORT=RESIDENT.LOG; }
corpus_clamdscan() { clamdscan -c "$work/corpus-clamd.conf" --multiscan --fdpass --no-summary -i "$work/corpus" > "$work/corpus-clamdscan.out"; }
pair_best corpus_loaded corpus_clamdscan
t_resident=$pair_a t_corpus_clamdscan=$pair_b
# Each loaded run against the daemons' processor time in that run over the processors: the run
# nearest to perfect use, and the median.
cores=$(nproc)
use_ratios=()
best_use=""
for _ in $(seq "$runs"); do
  cpu0=$(clamd_cpu "$corpus")
  t=$(timed corpus_loaded)
  cpu1=$(clamd_cpu "$corpus")
  r=$(calc "$t / (($cpu1 - $cpu0) / $cores)")
  use_ratios+=("$r")
  if [ -z "$best_use" ] || holds "$r < $best_use"; then
    best_use=$r t_one=$t daemon_cpu=$(calc "$cpu1 - $cpu0")
  fi
done
perfect=$(calc "$daemon_cpu / $cores")
median_use=$(printf '%s\n' "${use_ratios[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p")
mkdir -p "$work/db-demo" && cp "$db"/eicar.ndb "$db"/demo.ndb "$db"/hashes.hdb "$work/db-demo/"
clamscan -r -d "$work/db-demo" --no-summary -i "$work/corpus" > "$work/clamscan.out" 2>/dev/null || true
findings "$local_folder/LOCAL.LOG" > "$work/local.list"
findings "$corpus/FIRST.LOG" > "$work/first.list"
findings "$corpus/RESIDENT.LOG" > "$work/resident.list"
peer_list "$work/clamscan.out" "$work/corpus" > "$work/clamscan.list"
printf 'resident, first scan   %8.3f s   local engine %8.3f s   ratio %.2f (goal: at most 1.1, %s)   %s\n' "$t_first" "$t_local" "$(calc "$t_first / $t_local")" "$(verdict "$t_first <= 1.1 * $t_local")" "$first_engine"
printf 'resident, loaded       %8.3f s   clamdscan --multiscan --fdpass %8.3f s   ratio %.2f\n' "$t_resident" "$t_corpus_clamdscan" "$(calc "$t_resident / $t_corpus_clamdscan")"
printf 'resident, loaded       %8.3f s   the daemons used %.2f s of processor time: / %d processors = %.3f s   ratio %.2f (median of %d runs %.2f; goal: at most 1.1, %s)\n' "$t_one" "$daemon_cpu" "$cores" "$perfect" "$best_use" "$runs" "$median_use" "$(verdict "$best_use <= 1.1")"
echo "findings: resident first $(wc -l < "$work/first.list"), loaded $(wc -l < "$work/resident.list"), local $(wc -l < "$work/local.list"), clamscan $(wc -l < "$work/clamscan.list")"
diff "$work/resident.list" "$work/clamscan.list" | sed 's/^/  /' || true
holds "$t_first <= 1.1 * $t_local" || fail "the first resident scan is slower than 1.1x the local engine on the corpus"
holds "$best_use <= 1.1" || fail "the loaded scan takes more than 1.1x the daemons' processor time over the processors"
cmp -s "$work/resident.list" "$work/clamscan.list" || fail "resident and clamscan differ on the corpus"
cmp -s "$work/first.list" "$work/clamscan.list" || fail "the first resident scan and clamscan differ on the corpus"
cmp -s "$work/local.list" "$work/clamscan.list" || fail "local and clamscan differ on the corpus"
[ -s "$work/resident.list" ] || fail "no findings at all"
end_resident

echo "== 3. one clamd on loopback TCP, against clamdscan --stream on the same daemon"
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
printf 'TCPSocket %s\nTCPAddr 127.0.0.1\n' "${ports[0]}" > "$work/tcp-clamdscan.conf"
python3 - "$work/tiny" <<'PY'
import os, random, sys
rnd = random.Random(7)
for i in range(1000):
    d = os.path.join(sys.argv[1], "DIR%d" % (i % 10))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "F%04d.COM" % i), "wb") as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(4096)))
PY
tiny=$work/tiny-folder
make_folder "$tiny" "$work/tiny"
engine "$tiny" "tcp:127.0.0.1:${ports[0]}"
engine "$corpus" "tcp:127.0.0.1:${ports[0]}"
tcp_tiny() { scanpm "$tiny" 'C:\' /SUB /ALL /REPORT=TCP.LOG; }
tcp_tiny_peer() { clamdscan -c "$work/tcp-clamdscan.conf" --stream --multiscan --no-summary -i "$work/tiny"; }
tcp_tiny_single() { clamdscan -c "$work/tcp-clamdscan.conf" --stream --no-summary -i "$work/tiny"; }
tcp_corpus() { scanpm "$corpus" 'C:\' /SUB /ALL /REPORT=ONE.LOG; }
tcp_corpus_peer() { clamdscan -c "$work/tcp-clamdscan.conf" --stream --multiscan --no-summary -i "$work/corpus" > "$work/tcp-clamdscan.out"; }
pair_best tcp_tiny tcp_tiny_peer
t_tiny=$pair_a t_tiny_peer=$pair_b
t_tiny_single=$(best_time tcp_tiny_single)
pair_best tcp_corpus tcp_corpus_peer
t_tcp=$pair_a t_tcp_peer=$pair_b
printf '1,000 files of 4 KB   SCANPM %8.3f s   clamdscan --stream --multiscan %8.3f s   ratio %.2f (goal: at most 1.2, %s)   (--stream alone %.3f s)\n' "$t_tiny" "$t_tiny_peer" "$(calc "$t_tiny / $t_tiny_peer")" "$(verdict "$t_tiny <= 1.2 * $t_tiny_peer")" "$t_tiny_single"
printf 'the corpus            SCANPM %8.3f s   clamdscan --stream --multiscan %8.3f s   ratio %.2f (goal: at most 1.2, %s)\n' "$t_tcp" "$t_tcp_peer" "$(calc "$t_tcp / $t_tcp_peer")" "$(verdict "$t_tcp <= 1.2 * $t_tcp_peer")"
grep -q '  Files scanned:  1000' <(tr -d '\r' < "$tiny/TCP.LOG") || fail "SCANPM did not scan the 1,000 files over TCP"
holds "$t_tiny <= 1.2 * $t_tiny_peer" || fail "TCP on 1,000 small files is slower than 1.2x clamdscan --stream --multiscan"
holds "$t_tcp <= 1.2 * $t_tcp_peer" || fail "TCP on the corpus is slower than 1.2x clamdscan --stream --multiscan"

echo "== 4. two clamd on loopback TCP"
t_one=$(timed tcp_corpus)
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

echo "== 5. Ctrl-C in the middle of a scan of the corpus"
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
