#!/usr/bin/env bash
# What proving a new DAT set costs: the time from U on the main menu to the result screen for a
# set of SIGNATURES hash signatures, beside the time SCANPM takes to load that set on its own
# (goal: at most 1.15 loads). Also printed: UNZIP's extraction of the archive on its own, and the
# two short pauses (six ticks each) that the update's screens make after the extraction and the
# erase, which are part of every update's time.
#   bench/dat_update.sh [BUILD_DIR] [SIGNATURES] [ROUNDS]   (default build/, 3000000, 3)
# The archive is served by scripts/dat-server on loopback and the real program runs in tmux; each
# round starts from the old set, so every update fetches, extracts, proves and swaps the new one.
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

# The load on its own: the new set staged, proven by the scanner's engine, nothing else.
mkdir -p "$folder/DATNEW.\$\$\$"
cp "$work/BIG.DAT" "$folder/DATNEW.\$\$\$/"
loads=()
for ((r = 0; r < rounds; r++)); do
  t0=$(date +%s.%N)
  (cd "$folder" && ./SCANPM.EXE '/LOADTEST=DATNEW.$$$' /REPORT=DATTEST.TXT >/dev/null)
  t1=$(date +%s.%N)
  grep -q 'DAT SET LOADED' "$folder/DATTEST.TXT" || { echo "dat_update: the set did not load" >&2; exit 1; }
  loads+=("$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")")
done

# UNZIP's extraction on its own: the one pass over the archive that checks and extracts.
cp "$sets/dat-0002.zip" "$folder/"
unzips=()
for ((r = 0; r < rounds; r++)); do
  rm -rf "$folder/X.\$\$\$" && mkdir "$folder/X.\$\$\$"
  t0=$(date +%s.%N)
  (cd "$folder" && ./UNZIP.EXE -o -q -d 'X.$$$' dat-0002.zip BIG.DAT >/dev/null)
  t1=$(date +%s.%N)
  unzips+=("$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")")
done
rm -rf "$folder/X.\$\$\$" "$folder/dat-0002.zip"

# The whole update through the program's screens.
screen_at() { tmux -L "$socket" capture-pane -p -t 0 | sed -n "${1}p"; }
updates=()
for ((r = 0; r < rounds; r++)); do
  rm -rf "$folder" && cp -a "$work/pristine" "$folder"
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -c "$folder" "$folder/ZENTIS.EXE"
  until screen_at 5 | grep -q 'Press a letter key'; do sleep 0.02; done
  t0=$(date +%s.%N)
  tmux -L "$socket" send-keys -t 0 u
  until screen_at 10 | grep -qE 'OBTAINED|COULD NOT|NO NEW|NOT BE REACHED'; do sleep 0.01; done
  t1=$(date +%s.%N)
  screen_at 10 | grep -q 'DAT 0002 OBTAINED' || { echo "dat_update: $(screen_at 10)" >&2; exit 1; }
  tmux -L "$socket" kill-server
  updates+=("$(awk "BEGIN { printf \"%.3f\", $t1 - $t0 }")")
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
load=$(median "${loads[@]}")
update=$(median "${updates[@]}")
unzip=$(median "${unzips[@]}")
pauses=$(awk 'BEGIN { printf "%.3f", 12 / 18.2065 }')
echo "== a set of $sigs hash signatures ($(( $(stat -c %s "$work/BIG.DAT") >> 20 )) MB; archive $(( $(stat -c %s "$sets/dat-0002.zip") >> 20 )) MB), median of $rounds"
printf 'SCANPM loads the set on its own:   %7.3f s   (%s)\n' "$load" "${loads[*]}"
printf 'U to "DAT 0002 OBTAINED":          %7.3f s   (%s)\n' "$update" "${updates[*]}"
printf 'of which UNZIP extracts:           %7.3f s   (%s)\n' "$unzip" "${unzips[*]}"
printf 'and the two short pauses:          %7.3f s\n' "$pauses"
printf 'the update costs %.2f loads (goal: at most 1.15)\n' "$(awk "BEGIN { print $update / $load }")"
