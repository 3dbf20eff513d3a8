#!/usr/bin/env bash
# Runs one benchmark program (with its arguments) under Wine within
# BENCH_PROGRAM_SECONDS (default 3600). One that runs out of its time is ended
# and said so, one that ends with another exit code than 0 is named with it,
# each in a line tools/bench-summary.sh counts; the exit code is the
# program's, or timeout's when it was ended. A BENCH_PROGRAM_SECONDS that is
# no whole number from 1 up is refused (exit code 2) and nothing runs.
#
# A program is ended as Ctrl-C ends it: SIGINT, which Wine gives a console
# program as a Ctrl-C event, so that the protection benchmarks put the
# product's state back on their way out. Only one that has not ended
# BENCH_END_SECONDS (default 300) later is killed. So is one when this script
# gets SIGINT, SIGTERM or SIGHUP: the signal goes on to the program as SIGINT
# (the program runs in a process group of its own, out of reach of a signal
# to this script's group), and the script then exits with 128 and the
# signal's number.
# Whenever a program has ended, by itself or not, with the product's state a
# benchmark saved still on record (it was killed before it could put it
# back), bench_tessik.exe --restore puts that state back, within
# BENCH_END_SECONDS too.
set -u
program=${1:?usage: run-bench-program.sh PROGRAM [ARGS...]}
here=$(cd "$(dirname "$0")" && pwd)
limit=${BENCH_PROGRAM_SECONDS-3600}
grace=${BENCH_END_SECONDS-300}
# A limit that is no number of seconds starts nothing: 0 would be no limit at
# all to timeout, and 0x10 or 1e3 a limit of another length.
for setting in "BENCH_PROGRAM_SECONDS:$limit" "BENCH_END_SECONDS:$grace"; do
  if ! why=$("$here/check-number.sh" "${setting%%:*}" "${setting#*:}" 1 2147483647); then
    echo "run-bench-program.sh: $why" >&2
    exit 2
  fi
done
prefix=${WINEPREFIX:-$here/../build/wineprefix}
saved="$prefix/drive_c/ProgramData/VostrelBenchSaved/product-state.txt"
restorer="$(dirname "$program")/bench_tessik.exe"

# The put-back goes on when whoever reads this script's output is gone (a
# `make bench` ended with its group): a write then fails, and ends nothing.
trap '' PIPE
signalled=
child=
# Whether a signal goes on to the child: to the program, not to the put-back
# after it (which has its own deadline).
forward=1
on_signal() {
  [ -z "$signalled" ] || return 0
  signalled=$1
  echo "== $program: $1: asking it to end"
  pass_on
}
# timeout is this script's own child, not yet waited for, so its process id
# cannot have passed to another process; it hands SIGINT on to the program
# and kills it BENCH_END_SECONDS later.
pass_on() {
  [ $forward -eq 1 ] && [ -n "$child" ] && [ -n "$signalled" ] || return 0
  kill -INT "$child" 2>/dev/null
}
trap 'on_signal SIGINT' INT
trap 'on_signal SIGTERM' TERM
trap 'on_signal SIGHUP' HUP

# Runs COMMAND in the background and waits for it; a signal breaks the wait
# off (its trap runs), and the wait goes on until the command has ended.
# Sets $code to its exit code.
run_child() {
  "$@" &
  child=$!
  # A signal that came before the child was on record.
  pass_on
  while :; do
    wait "$child"
    code=$?
    # A wait broken off by a signal returns above 128 with the command
    # still running.
    kill -0 "$child" 2>/dev/null || break
  done
  child=
}

# Ended before the program started: nothing was changed, nothing to end.
case $signalled in
  SIGHUP) exit 129 ;;
  SIGINT) exit 130 ;;
  SIGTERM) exit 143 ;;
esac
run_child timeout -s INT -k "$grace" "$limit" "$here/wine-run.sh" "$@"
if [ "$code" = 124 ] || [ "$code" = 137 ]; then
  if [ -n "$signalled" ]; then
    echo "== $* ended by $signalled"
  else
    echo "== $* did not finish within $limit s: ended"
  fi
elif [ "$code" != 0 ]; then
  echo "== $* failed (exit code $code)"
fi
status=$code
if [ -f "$saved" ] && [ -f "$restorer" ]; then
  echo "== the product's state a benchmark saved is still on record: $restorer --restore"
  forward=0
  run_child timeout -s INT -k 30 "$grace" "$here/wine-run.sh" "$restorer" --restore
  if [ "$code" = 0 ]; then
    echo "== the product's state is back"
  else
    echo "== the product's state was NOT put back (exit code $code): $saved kept for the next run"
    [ "$status" != 0 ] || status=1
  fi
fi
case $signalled in
  SIGHUP) exit 129 ;;
  SIGINT) exit 130 ;;
  SIGTERM) exit 143 ;;
esac
exit $status
