#!/usr/bin/env bash
# The main road script's actions (tools/run-main-road.sh), on a prefix of the
# check's own (BUILD_DIR/road-actions/prefix, made when missing and kept)
# where the product is never installed: a start there starts the road's
# display and its live stand-in and then fails at the logging service, which
# leaves running what a road leaves running, in seconds.
#   1. a mistyped action, a missing or an extra argument: the usage line and
#      exit code 2, nothing started and no file changed
#   2. start while the road runs: the running road's display and stand-in end
#      before the new ones are recorded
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
road="$(cd "$(dirname "$0")/.." && pwd)/run-main-road.sh"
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
  rm -f "$state"/*.pid "$state/live-standin.log" "$displays"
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
clean
foreign=

# 2. Start twice.
run_road 300 "$build" start
display1=$(recorded road-xvfb)
standin1=$(recorded live-standin)
if ! is_display "$display1" || ! running "$standin1" ||
  ! grep -q "live on" "$state/live-standin.log" 2>/dev/null; then
  fail "the first start left no road running (exit code $status): $(head -c 600 "$out")"
fi
run_road 300 "$build" start
display2=$(recorded road-xvfb)
standin2=$(recorded live-standin)
! running "$display1" || fail "the second start left the first display (process $display1) running"
! running "$standin1" || fail "the second start left the first stand-in (process $standin1) running"
if ! is_display "$display2" || [ "$display2" = "$display1" ]; then
  fail "the second start recorded no display of its own (\"$display2\")"
fi
if ! running "$standin2" || [ "$standin2" = "$standin1" ] ||
  ! grep -q "live on" "$state/live-standin.log" 2>/dev/null; then
  fail "the second start recorded no live stand-in of its own (\"$standin2\"): $(head -c 600 "$out")"
fi
while read -r pid; do
  [ "$pid" = "$display2" ] || ! running "$pid" || fail "a display without a record still runs (process $pid)"
done <"$displays"

# 3. Stop with stale records: the stand-in's pid file names a process that has
# ended, the display's another program (a number used again), the window's is
# missing. The script's own waits are bounded (a few minutes at worst).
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
