#!/usr/bin/env bash
# The protection benchmark ended before its end, on a prefix of the check's
# own (BUILD_DIR/bench-limit/prefix, made when missing and kept), with a
# stand-in of the road of `make run`: its two services registered with a
# program that only runs (ui_helper_stub_service.exe), running, "Vostrel"
# starting by itself and "VostrelTessik" on demand; the product's key with a
# program path, a profile, a last handled change and a value of the check's
# own; the product's data folder with two files of known content. A program
# of the prefix keeps its wineserver (and so the services) running between
# the runs, as the road's stand-in does. After each run the product must be
# as found: both services running with their start types and programs, the
# product's key value for value, the data files byte for byte, no file put
# aside, no saved state left.
#   1. bench_tessik ended by its limit (tools/run-bench-program.sh, SIGINT):
#      it puts the state back itself on its way out
#   2. its script sent SIGTERM: the same
#   3. the program killed by another hand while its script runs it: the
#      script puts the state back (bench_tessik.exe --restore)
#   4. killed outright by another hand (the state is left changed: checked),
#      then run again and ended by its limit: the second run puts the
#      earlier run's state back before anything else
#
#   tools/tests/bench-limit-test.sh BUILD_DIR
set -u
build=$(readlink -f "${1:?usage: bench-limit-test.sh BUILD_DIR}")
tools="$(cd "$(dirname "$0")/.." && pwd)"
state="$build/bench-limit"
export WINEPREFIX="$state/prefix"
unset DISPLAY
out="$state/output.txt"
reg='C:\windows\system32\reg.exe'
sc='C:\windows\system32\sc.exe'
product='HKLM\SOFTWARE\Kelmar Verozaru\Vostrel'
services='HKLM\SYSTEM\CurrentControlSet\Services'
data="$WINEPREFIX/drive_c/ProgramData/Kelmar Verozaru/Vostrel"
saved="$WINEPREFIX/drive_c/ProgramData/VostrelBenchSaved/product-state.txt"
bench="$build/bin/bench_tessik.exe"
# shellcheck source=tools/tests/check-lib.sh
. "$(dirname "$0")/check-lib.sh"

quiet() { timeout -k 5 120 "$@" </dev/null >/dev/null 2>&1; }
winecall() { timeout -k 5 120 wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }

keeper=
finish() {
  # The keeper is this script's own child, not yet waited for.
  [ -z "$keeper" ] || kill "$keeper" 2>/dev/null
  end_earlier_run "$WINEPREFIX" >/dev/null
  rm -f "$out"
}
trap finish EXIT

mkdir -p "$state"
end_earlier_run "$WINEPREFIX" || fail "what an earlier run left in the check's prefix would not end"
# Made beside and moved into place once wineboot has ended well
# (tools/make-prefix.sh): a run killed while making it leaves no prefix that
# looks made.
"$tools/make-prefix.sh" "$WINEPREFIX" || { echo "bench-limit: the prefix $WINEPREFIX was not made"; exit 1; }

# The road's stand-in: a program that keeps the prefix's server running.
wine 'C:\windows\system32\ping.exe' -n 1000000 127.0.0.1 </dev/null >/dev/null 2>&1 &
keeper=$!

stub="$(winepath -w "$build/bin/ui_helper_stub_service.exe" 2>/dev/null)"
for name in Vostrel VostrelTessik; do
  quiet wine "$sc" stop $name
  quiet wine "$sc" delete $name
done
quiet wine "$sc" create Vostrel binPath= "\"$stub\"" start= auto
quiet wine "$sc" create VostrelTessik binPath= "\"$stub\"" start= demand
quiet wine "$reg" delete "$product" /f
quiet wine "$reg" add "$product" /v ProgramPath /t REG_SZ /d 'C:\Program Files\Kelmar Verozaru\Vostrel' /f
quiet wine "$reg" add "$product" /v TessikProfile /t REG_DWORD /d 2 /f
quiet wine "$reg" add "$product" /v TessikLastChangeEventKey /t REG_DWORD /d 7 /f
quiet wine "$reg" add "$product" /v BenchLimitCheck /t REG_BINARY /d 00ff10 /f
rm -rf "${saved%/*}"
mkdir -p "$data"
find "$data" -maxdepth 1 -type f -delete
head -c 5000 /dev/urandom >"$data/Vostrel.data"
head -c 3000 /dev/urandom >"$data/Ratings.data"

# What must come back: "NAME STATE START PROGRAM" for each service, the
# product's key as reg.exe lists it, the data folder's files and digests.
snapshot() {
  local name
  for name in Vostrel VostrelTessik; do
    echo "$name $(winecall "$sc" query $name | awk '/STATE/ {print $4}')" \
      "$(winecall "$reg" query "$services\\$name" /v Start | awk '/Start/ {print $3}')" \
      "$(winecall "$reg" query "$services\\$name" /v ImagePath | sed -n 's/.*REG_EXPAND_SZ *//p;s/.*REG_SZ *//p')"
  done
  winecall "$reg" query "$product" | sort
  (cd "$data" && find . -maxdepth 1 -type f -print0 | sort -z | xargs -0 -r sha1sum)
  [ ! -e "${saved%/*}" ] || echo "saved state left: ${saved%/*}"
}

for name in Vostrel VostrelTessik; do quiet wine "$sc" start $name; done
before=$(snapshot)
grep -q '^Vostrel RUNNING 0x2 ' <<<"$before" && grep -q '^VostrelTessik RUNNING 0x3 ' <<<"$before" ||
  { echo "bench-limit: the road's stand-in services do not run: $before"; exit 1; }

# Compares the product's state with the one found at the start.
as_found() {
  local now
  now=$(snapshot)
  [ "$now" = "$before" ] ||
    fail "$1: the product is not as found: $(diff <(echo "$before") <(echo "$now") | tr '\n' ';')"
}

# One bench run in a Wine session on the running server: LIMIT [ENV...].
bench_run() {
  local limit=$1
  shift
  env BENCH_PROGRAM_SECONDS="$limit" "$@" "$tools/wine-session.sh" \
    "$tools/run-bench-program.sh" "$bench" --idle-seconds 1 </dev/null >"$out" 2>&1
}

# Waits for the bench to be evaluating, 120 s at most.
until_evaluating() {
  local deadline=$((SECONDS + 120))
  until grep -q "bare evaluation" "$out" || [ $SECONDS -ge $deadline ]; do sleep 0.5; done
}

# The bench started by its script with a limit far off, in the background
# (runner: the script, this one's own child), once it is evaluating.
start_bench() {
  : >"$out"
  env BENCH_PROGRAM_SECONDS=600 "$tools/run-bench-program.sh" "$bench" --idle-seconds 1 \
    </dev/null >"$out" 2>&1 &
  runner=$!
  until_evaluating
}

# 1. Ended by its limit: the program puts everything back itself.
status=0
bench_run 25 || status=$?
grep -q "did not finish within 25 s: ended" "$out" && grep -q "asked to end" "$out" ||
  fail "limit: not ended by its limit (exit code $status): $(tail -c 600 "$out")"
! grep -q "still on record" "$out" || fail "limit: the program did not put the state back itself: $(tail -c 600 "$out")"
as_found "limit"

# 2. SIGTERM to the script while the bench runs (on the running server: no
# session needed; the script is this one's own child).
start_bench
kill -TERM "$runner"
status=0
wait "$runner" || status=$?
[ $status -eq 143 ] && grep -q "SIGTERM: asking it to end" "$out" && grep -q "asked to end" "$out" &&
  ! grep -q "still on record" "$out" ||
  fail "SIGTERM: not passed on, or the program did not put the state back (exit code $status): $(tail -c 600 "$out")"
as_found "SIGTERM"

# 3. The program killed by another hand while its script runs it: the
# script puts the state back. The program is found as the child of the
# script's timeout, and its command line checked, just before the kill.
start_bench
program=$(pgrep -P "$(pgrep -P $runner | head -1)" | head -1)
if [ -n "$program" ] && tr '\0' ' ' <"/proc/$program/cmdline" | grep -q bench_tessik.exe; then
  kill -KILL "$program"
else
  fail "killed by another hand: the program was not found"
fi
status=0
wait "$runner" || status=$?
grep -q "still on record" "$out" && grep -q "the product's state is back" "$out" ||
  fail "killed by another hand: the script did not put the state back (exit code $status): $(tail -c 600 "$out")"
as_found "killed by another hand"

# 4. Killed outright, then run again.
: >"$out"
wine "$bench" --idle-seconds 1 </dev/null >"$out" 2>&1 &
killed=$!
until_evaluating
kill -KILL "$killed"
wait "$killed"
if [ ! -f "$saved" ] || [ "$(snapshot)" = "$before" ]; then
  fail "killed outright: the state was not left changed, the row proves nothing: $(tail -c 300 "$out")"
fi
status=0
bench_run 25 || status=$?
# Put back by the bench itself, before it saved the state anew and ran (not
# by its script afterwards).
first=$(grep -n -m1 "putting back the product's state an earlier bench left" "$out" | cut -d: -f1)
ran=$(grep -n -m1 "bare evaluation" "$out" | cut -d: -f1)
[ -n "$first" ] && [ -n "$ran" ] && [ "$first" -lt "$ran" ] &&
  grep -q "the product's state an earlier bench left is back" "$out" &&
  ! grep -q "still on record" "$out" ||
  fail "run after a killed one: the earlier state was not put back first (exit code $status): $(head -c 800 "$out")"
as_found "run after a killed one"

[ $failed -eq 0 ] && echo "bench-limit: all rows hold"
exit $failed
