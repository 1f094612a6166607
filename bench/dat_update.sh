#!/usr/bin/env bash
# What proving a new DAT set costs: the time from U on the main menu to the result screen for a
# set of SIGNATURES hash signatures, beside the time SCANPM takes to load that set on its own
# (goal: at most 1.15 loads). Also printed: UNZIP's extraction of the archive on its own, and
# where the update's time goes, step by step.
#   bench/dat_update.sh [BUILD_DIR] [SIGNATURES] [ROUNDS]   (default build/, 3000000, 3)
# The archive is served by scripts/dat-server on loopback and the real program runs in tmux; each
# round starts from the old set, so every update fetches, extracts, proves and swaps the new one.
# A round times the load on its own, UNZIP on its own and the whole update one after the other, so
# that a change in the machine's load falls on all three alike; the medians are compared.
# The breakdown comes from one more update, recorded by perf from the kernel's tracepoints (when
# the program starts each command, when the command ends and is reaped, the pauses' tick waits),
# which stops no process, so the commands run at full speed (strace would slow the program's every
# system call); and from one more load, with SCANPM's main thread under strace (the engine loads
# on a thread of its own, which is not traced). It needs perf, and the right to record; without
# them only the breakdown is left out.
# Pin it to a few processors of their own on a shared machine: taskset -c 11-14 bench/...
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
sigs=${2:-3000000}
rounds=${3:-3}
[ -x "$build/bin/zentis" ] || { echo "dat_update: build first (scripts/build)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "dat_update: needs tmux" >&2; exit 1; }

work=$(mktemp -d /tmp/dat-update-XXXXXX)
socket=dat-update-$$
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
sets=$work/ftp/pub/datfiles/english
mkdir -p "$sets" "$work/c"
awk -v n="$sigs" 'BEGIN { for (i = 0; i < n; i++) printf "%016x%016x:%d:Big.Sig.%d\n", i * 2654435761 % 4294967296, i, 100 + i % 1000, i }' > "$work/BIG.DAT"
(cd "$work" && zip -q -X "$sets/dat-0002.zip" BIG.DAT)
"$root/scripts/dat-server" "$work/ftp" > "$work/port" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -1 "$work/port")

folder=$work/c/ZENTIS
ZENTIS_BIN=$build/bin "$root/scripts/make-folder" "$folder" >/dev/null
printf 'DRIVE_C=..\nDAT_HOST=127.0.0.1:%s\n' "$port" > "$folder/ZENTIS.INI"
cp -a "$folder" "$work/pristine"
# The load on its own runs in a copy of the working folder with the new set staged.
alone=$work/c/ALONE
cp -a "$folder" "$alone"
mkdir -p "$alone/DATNEW.\$\$\$"
cp "$work/BIG.DAT" "$alone/DATNEW.\$\$\$/"
cp "$sets/dat-0002.zip" "$alone/"

now() { date +%s.%N; }
# The files of the round before are removed and the new ones written out before a step is timed:
# on a file system mounted with discard, the next fsync would otherwise wait for the removal.
settle() { sync -f "$work"; }
elapsed() { awk "BEGIN { printf \"%.3f\", $2 - $1 }"; }

# The load on its own: the new set staged, proven by the scanner's engine, nothing else.
load_alone() {
  local t0 t1
  t0=$(now)
  (cd "$alone" && ./SCANPM.EXE '/LOADTEST=DATNEW.$$$' /REPORT=DATTEST.TXT >/dev/null)
  t1=$(now)
  grep -q 'DAT SET LOADED' "$alone/DATTEST.TXT" || { echo "dat_update: the set did not load" >&2; exit 1; }
  elapsed "$t0" "$t1"
}

# UNZIP's extraction on its own: the one pass over the archive that checks and extracts.
unzip_alone() {
  local t0 t1
  rm -rf "$alone/X.\$\$\$" && mkdir "$alone/X.\$\$\$"
  settle
  t0=$(now)
  (cd "$alone" && ./UNZIP.EXE -o -q -d 'X.$$$' dat-0002.zip BIG.DAT >/dev/null)
  t1=$(now)
  rm -rf "$alone/X.\$\$\$"
  elapsed "$t0" "$t1"
}

# The whole update through the program's screens, from the key to the result screen; the program
# is then left through its menu. With an argument, the program's steps are recorded meanwhile
# into that file (see below).
screen_at() { tmux -L "$socket" capture-pane -p -t 0 | sed -n "${1}p"; }
update() {
  local record=${1:-} t0 t1 zentis recorder=
  rm -rf "$folder" && cp -a "$work/pristine" "$folder"
  settle
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -c "$folder" "exec $folder/ZENTIS.EXE"
  until screen_at 5 | grep -q 'Press a letter key'; do sleep 0.02; done
  if [ -n "$record" ]; then
    zentis=$(tmux -L "$socket" display -p -t 0 '#{pane_pid}')
    record_steps "$zentis" "$record" &
    recorder=$!
    sleep 1
  fi
  t0=$(now)
  tmux -L "$socket" send-keys -t 0 u
  until screen_at 10 | grep -qE 'OBTAINED|COULD NOT|NO NEW|NOT BE REACHED'; do sleep 0.01; done
  t1=$(now)
  [ -z "$recorder" ] || { kill -INT "$recorder"; wait "$recorder" || true; }
  screen_at 10 | grep -q 'DAT 0002 OBTAINED' || { echo "dat_update: $(screen_at 10)" >&2; exit 1; }
  tmux -L "$socket" send-keys -t 0 x
  until screen_at 5 | grep -q 'Press a letter key'; do sleep 0.02; done
  tmux -L "$socket" send-keys -t 0 e
  for _ in $(seq 250); do tmux -L "$socket" has-session 2>/dev/null || break; sleep 0.02; done
  tmux -L "$socket" kill-server 2>/dev/null || true
  echo "$t0 $t1"
}

# The program's steps, recorded by the kernel's tracepoints (perf), so that nothing is slowed: each
# command's interpreter as the program starts it (clone3), as it ends, as the program reaps it
# (wait4, after its session is cleared away), and the tick waits of the pauses (clock_nanosleep).
record_steps() {
  local z=$1
  exec perf record -q -k CLOCK_MONOTONIC -a -o "$2" \
    -e syscalls:sys_exit_clone3 --filter "common_pid == $z" \
    -e syscalls:sys_exit_wait4 --filter "common_pid == $z" \
    -e syscalls:sys_exit_clock_nanosleep --filter "common_pid == $z" \
    -e sched:sched_process_exit --filter 'comm == "COMMAND.COM"' 2>/dev/null
}

loads=() unzips=() updates=()
for ((r = 0; r < rounds; r++)); do
  loads+=("$(load_alone)")
  unzips+=("$(unzip_alone)")
  update "" > "$work/times"
  read -r t0 t1 < "$work/times"
  updates+=("$(elapsed "$t0" "$t1")")
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
load=$(median "${loads[@]}")
update=$(median "${updates[@]}")
unzip=$(median "${unzips[@]}")
echo "== a set of $sigs hash signatures ($(( $(stat -c %s "$work/BIG.DAT") >> 20 )) MB; archive $(( $(stat -c %s "$sets/dat-0002.zip") >> 20 )) MB), median of $rounds"
printf 'SCANPM loads the set on its own:   %7.3f s   (%s)\n' "$load" "${loads[*]}"
printf 'U to "DAT 0002 OBTAINED":          %7.3f s   (%s)\n' "$update" "${updates[*]}"
printf 'UNZIP extracts on its own:         %7.3f s   (%s)\n' "$unzip" "${unzips[*]}"

steps=$work/update.perf
if command -v perf >/dev/null && perf record -q -o "$work/probe.perf" -e syscalls:sys_exit_wait4 true 2>/dev/null; then
  update "$steps" > "$work/times"
  read -r t0 t1 < "$work/times"
  # perf's times are the monotonic clock's; the key and the screen were taken by the real-time one.
  offset=$(python3 -c 'import time; print(time.time() - time.clock_gettime(time.CLOCK_MONOTONIC))')
  echo "-- where one update's time goes (recorded by perf; this one took $(elapsed "$t0" "$t1") s)"
  perf script -i "$steps" -F time,event,trace 2>/dev/null | awk -v t0="$t0" -v t1="$t1" -v offset="$offset" '
    function step(what, from, to) { printf "  %-52s %7.3f s\n", what, to - from; total += to - from }
    function hex(s,   v, i) { s = tolower(s); sub(/^0x/, "", s)
                              for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
                              return v }
    { t = $1; sub(/:$/, "", t); t += offset }
    t < t0 || t > t1 { next }
    /sys_exit_clone3/ { n++; start[n] = t; pid[n] = hex($NF) }
    /sched_process_exit/ { match($0, /pid=[0-9]+/); p = substr($0, RSTART + 4, RLENGTH - 4) + 0
                           for (i = 1; i <= n; i++) if (pid[i] == p) ended[i] = t }
    /sys_exit_wait4/ { p = hex($NF); for (i = 1; i <= n; i++) if (pid[i] == p) reaped[i] = t }
    /sys_exit_clock_nanosleep/ { lasttick[n] = t }
    END {
      if (n != 6) { printf "  (the update ran %d commands, not the 6 expected: no breakdown)\n", n; exit }
      split("the listing (WGET dir.txt)|the download (WGET dat-0002.zip)|UNZIP -o -d DATNEW.$$$|SCANPM /LOADTEST|ERASE DATTEST.TXT|ERASE dat-0002.zip", name, "|")
      step("the key, the heading, the update lock", t0, start[1])
      step(name[1], start[1], ended[1])
      step("reading the listing", reaped[1], start[2])
      step(name[2], start[2], ended[2])
      step("the archive checked (table, sizes, free space)", reaped[2], start[3])
      step(name[3], start[3], ended[3])
      step("the short pause after the extraction", reaped[3], start[4])
      step(name[4], start[4], ended[4])
      step("the scanner'"'"'s report read", reaped[4], start[5])
      step(name[5], start[5], ended[5])
      step("the swap (journal, fsyncs)", reaped[5], start[6])
      step(name[6], start[6], ended[6])
      step("the short pause after the erase", reaped[6], lasttick[6])
      step("the result screen, until the benchmark sees it", lasttick[6], t1)
      ends = 0; for (i = 1; i <= 6; i++) ends += reaped[i] - ended[i]
      printf "  %-52s %7.3f s\n", "each command'"'"'s end: its session cleared, reaped", ends
      total += ends
      printf "  %-52s %7.3f s   (the rest: %.3f s)\n", "sum", total, (t1 - t0) - total
    }'
else
  echo "-- (no breakdown of the update: perf is missing or may not record tracepoints here)"
fi

if command -v strace >/dev/null; then
  # One load traced (only the calls that mark its steps, so the trace costs nothing to speak of):
  # the start, the set loaded, compiled and tried on the working folder's own programs in a
  # process of its own, then the verdict read and the report written.
  ltrace=$work/load.trace
  (cd "$alone" && strace -f --seccomp-bpf -ttt -e trace=clone,clone3,fork,openat,renameat,renameat2,exit_group \
    -o "$ltrace" ./SCANPM.EXE '/LOADTEST=DATNEW.$$$' /REPORT=DATTEST.TXT >/dev/null)
  echo "-- where SCANPM /LOADTEST's time goes (traced)"
  awk '
    function step(what, from, to) { printf "  %-52s %7.3f s\n", what, to - from }
    NR == 1 { main = $1; begin = $2 }
    $1 == main && /clone3?\(|fork\(/ && !forked { forked = $2; child = $NF }
    forked && $1 == child && !own && /"[A-Z]+\.(EXE|COM)"/ { own = $2 }
    forked && $1 == child && /\+\+\+ exited/ { proved = $2 }
    $1 == main && /renameat.*"DATTEST.TXT"/ { report = $2 }
    $1 == main && /\+\+\+ exited/ { end = $2 }
    END {
      step("start, settings, the set opened", begin, forked)
      step("the engine loads and compiles the set", forked, own)
      step("the scan of the own programs, the verdict", own, proved)
      step("the report written, the process ended", proved, end)
    }' "$ltrace"
fi

# The two short pauses (six ticks of the 18.2 Hz clock each) are the screens' own, whatever the
# set: what the update costs beside them is printed too.
pauses=$(awk 'BEGIN { printf "%.3f", 12 / 18.2065 }')
printf 'the update costs %.2f loads (goal: at most 1.15); without the two short pauses (%.3f s) %.2f\n' \
  "$(awk "BEGIN { print $update / $load }")" "$pauses" "$(awk "BEGIN { print ($update - $pauses) / $load }")"
