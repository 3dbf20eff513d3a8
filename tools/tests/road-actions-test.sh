#!/usr/bin/env bash
# The main road script's actions (tools/run-main-road.sh), on a prefix of the
# check's own (BUILD_DIR/road-actions/prefix, made when missing and kept)
# where the product is never installed: a start there starts the road's
# display and its live stand-in and then fails at the logging service, in
# seconds. A running road is what a start leaves running before its
# services: the road's display and live stand-in, marked and recorded as the
# script does it (road_running below).
#   1. a mistyped action, a missing or an extra argument, a start in a folder
#      that is no build, a start whose prefix lies in a folder that does not
#      exist: refused with exit code 2, nothing started and no file changed
#   2. start while the road runs, failing at the logging service: the running
#      road's display and stand-in end before the start's own start, and the
#      start ends its own display and stand-in again when it fails
#   3. stop with the stand-in's pid file stale and the display's naming
#      another program: the road's programs end, the other program is left,
#      the prefix's wineserver is gone, all before the deadline
# Every display the road starts goes through a stand-in `Xvfb` put first on
# PATH that writes down its process id, so this check ends every one of them
# itself, whatever the script did; the prefix's own wineserver ends the rest.
#
#   tools/tests/road-actions-test.sh BUILD_DIR
set -u
build=$(readlink -f "${1:?usage: road-actions-test.sh BUILD_DIR}")
tools="$(cd "$(dirname "$0")/.." && pwd)"
road="$tools/run-main-road.sh"
state="$build/road-actions"
export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# The road makes its own display; the run's display is not the road's.
unset DISPLAY
displays="$state/displays.txt"
out="$state/output.txt"
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

# Whether process PID runs (a zombie nobody reaps has ended).
running() {
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$stat" ] && [ "${stat#Z}" = "$stat" ]
}

is_display() {
  running "$1" && [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$xvfb" ]
}

recorded() { cat "$state/$1.pid" 2>/dev/null; }

# The state files beside the prefix, with size and time: what a refused
# action must leave as it was.
state_files() {
  (cd "$state" && find . -path ./prefix -prune -o -path ./bin -prune -o -type f \
    ! -name output.txt -printf '%p %s %T@\n' | sort)
}

# Ends everything the road may have left: the prefix's programs by its own
# wineserver, every display the stand-in Xvfb wrote down; and the records.
clean() {
  local pid
  wineserver -k 2>/dev/null
  timeout 60 wineserver -w 2>/dev/null
  if [ -f "$displays" ]; then
    while read -r pid; do
      if is_display "$pid"; then
        kill "$pid" 2>/dev/null
        for _ in $(seq 50); do is_display "$pid" || break; sleep 0.2; done
        kill -KILL "$pid" 2>/dev/null
      fi
    done <"$displays"
  fi
  [ -z "${foreign:-}" ] || kill "$foreign" 2>/dev/null
  rm -f "$state"/*.pid "$state/live-standin.log" "$state/running-standin.log" "$displays"
}
trap clean EXIT

# Runs the road's action with a deadline; its exit code in $status (124: the
# deadline passed), its output in $out.
run_road() {
  local seconds=$1
  shift
  status=0
  timeout -k 10 "$seconds" "$road" "$@" </dev/null >"$out" 2>&1 || status=$?
}

# A road as a start leaves it running before its services: its display and
# its live stand-in, started with the road's mark in their environment and
# recorded in their pid files, as tools/run-main-road.sh does.
road_running() {
  local mark numberFile display
  mark="VOSTREL_ROAD=$(realpath -m "$state")"
  numberFile=$(mktemp)
  env "$mark" setsid nohup Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$numberFile" >/dev/null 2>&1 </dev/null &
  echo $! >"$state/road-xvfb.pid"
  for _ in $(seq 100); do [ -s "$numberFile" ] && break; sleep 0.1; done
  display=":$(head -n1 "$numberFile" | tr -dc 0-9)"
  rm -f "$numberFile"
  DISPLAY=$display env "$mark" setsid nohup \
    "$tools/wine-run.sh" "$build/bin/VostrelLookoutStandIn.exe" --pipe VostrelLookoutLive --live \
    >"$state/running-standin.log" 2>&1 </dev/null &
  echo $! >"$state/live-standin.pid"
  for _ in $(seq 120); do grep -q "live on" "$state/running-standin.log" && break; sleep 0.5; done
  if ! is_display "$(recorded road-xvfb)" || ! grep -q "live on" "$state/running-standin.log"; then
    fail "the running road did not start: $(head -c 300 "$state/running-standin.log")"
  fi
}

xvfb=$(readlink -f "$(command -v Xvfb)") || { echo "road-actions: no Xvfb"; exit 1; }
mkdir -p "$state/bin"
cat >"$state/bin/Xvfb" <<EOF
#!/bin/sh
echo \$\$ >>"$displays"
exec "$xvfb" "\$@"
EOF
chmod +x "$state/bin/Xvfb"
export PATH="$state/bin:$PATH"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 600 wineboot -i </dev/null >/dev/null 2>&1
  timeout 120 wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "road-actions: the prefix was not made"; exit 1; }
fi
clean

# 1. Refused actions. A pid file of the road naming another program, and one
# naming nothing that runs, stand for a road's records; none may change.
sleep 600 &
foreign=$!
echo "$foreign" >"$state/road-xvfb.pid"
echo 999999999 >"$state/live-standin.pid"
refused() {
  local label=$1 before
  shift
  before=$(state_files)
  run_road 120 "$@"
  [ $status -eq 2 ] || fail "$label: exit code $status, not 2"
  grep -q '^usage: run-main-road.sh BUILD_DIR start|stop|table' "$out" ||
    fail "$label: no usage line: $(head -c 300 "$out")"
  [ "$(state_files)" = "$before" ] || fail "$label: the road's files changed"
  [ ! -s "$displays" ] || fail "$label: a display was started"
  running "$foreign" || fail "$label: the program a pid file names was ended"
}
refused 'action "stpo"' "$build" stpo
refused 'action ""' "$build" ""
refused 'action "Start"' "$build" Start
refused 'actions "start now"' "$build" start now
refused 'no action' "$build"
mkdir -p "$state/no-build"
refused 'start in a folder that is no build' "$state/no-build" start
# A prefix in a folder that does not exist: nothing could record what a start
# started there.
nowhere="$state/nowhere/prefix"
before=$(state_files)
WINEPREFIX=$nowhere run_road 60 "$build" start
[ $status -eq 2 ] || fail "start with the prefix in a missing folder: exit code $status, not 2"
grep -q "cannot be written in $state/nowhere" "$out" ||
  fail "start with the prefix in a missing folder: $(head -c 300 "$out")"
[ ! -e "$state/nowhere" ] || fail "start with the prefix in a missing folder made $state/nowhere"
[ "$(state_files)" = "$before" ] || fail "start with the prefix in a missing folder changed the road's files"
[ ! -s "$displays" ] || fail "start with the prefix in a missing folder started a display"
running "$foreign" || fail "start with the prefix in a missing folder ended process $foreign"
clean
foreign=

# 2. Start while the road runs; the start fails at the logging service.
road_running
display1=$(recorded road-xvfb)
standin1=$(recorded live-standin)
run_road 300 "$build" start
[ $status -eq 1 ] || fail "the failing start: exit code $status, not 1: $(head -c 600 "$out")"
grep -q "The road still runs: it is stopped first" "$out" || fail "the running road was not stopped first"
grep -qE "the logging service (could not be installed|did not start)" "$out" ||
  fail "the start did not come as far as the logging service: $(head -c 600 "$out")"
grep -q "The road did not start: what it started is ended" "$out" ||
  fail "the failed start did not say that it ends what it started"
grep -q "live on" "$state/live-standin.log" 2>/dev/null ||
  fail "the start did not start a live stand-in of its own: $(head -c 600 "$out")"
! running "$display1" || fail "the start left the running road's display (process $display1) running"
! running "$standin1" || fail "the start left the running road's stand-in (process $standin1) running"
[ "$(grep -c . "$displays")" -eq 2 ] || fail "the start started no display of its own"
while read -r pid; do
  ! running "$pid" || fail "the failed start left a display (process $pid) running"
done <"$displays"
for name in live-standin road-xvfb road-window; do
  [ ! -f "$state/$name.pid" ] || fail "the failed start left $name.pid"
done
timeout 30 wineserver -w 2>/dev/null || fail "the failed start left programs running in the prefix"

# 3. Stop with stale records: the stand-in's pid file names a process that has
# ended, the display's another program (a number used again), the window's is
# missing. The script's own waits are bounded (a few minutes at worst).
road_running
display2=$(recorded road-xvfb)
standin2=$(recorded live-standin)
sleep 600 &
foreign=$!
(exit 0) &
ended=$!
wait "$ended"
echo "$ended" >"$state/live-standin.pid"
echo "$foreign" >"$state/road-xvfb.pid"
rm -f "$state/road-window.pid"
run_road 400 "$build" stop
[ $status -eq 0 ] || fail "stop with stale records: exit code $status: $(head -c 600 "$out")"
! running "$standin2" || fail "stop left the stand-in (process $standin2) running"
! running "$display2" || fail "stop left the road's display (process $display2) running"
running "$foreign" || fail "stop ended process $foreign, which a stale pid file named"
timeout 10 wineserver -w 2>/dev/null || fail "stop left programs running in the prefix"
for name in live-standin road-xvfb road-window; do
  [ ! -f "$state/$name.pid" ] || fail "stop left $name.pid"
done

[ $failed -eq 0 ] && echo "road-actions: every row holds"
exit $failed
