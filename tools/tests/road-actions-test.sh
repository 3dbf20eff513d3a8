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
#   3. one running road for the rows that end it only at their end:
#      road-display.sh names its display (also with its records stale);
#      make's prefix step with the prefix's stamp out of date ends in time
#      and leaves it running; a stop killed outright by a parent that has not
#      reaped it leaves the lock to a stop 3 s later; that stop, with the
#      stand-in's pid file stale and the display's naming another program,
#      ends the road's programs, leaves the other program and one with the
#      road's mark that took the id of a record's ended process, the prefix's
#      wineserver gone, all before the deadline; road-display.sh then finds
#      no road
#   4. a start whose WINEPREFIX names a writable folder that holds no prefix
#      (a clean folder of the row's own): refused with exit code 2, nothing
#      started
#   4b. Ctrl-C to a stop's process group as it stops the services: the stop
#      goes to its end (nothing of the road left), then exit code 130
#   4c. two stops at once (three times) and two starts at once (twice)
#      with an older script's .road-lock left naming an ended process: each
#      time one runs and the other is refused, and nothing is left
#   4e. a stop on the empty prefix with 400 more processes on the machine
#      starts far fewer programs than there are processes
#   4f. the making of a prefix killed half way, its wineboot running on: the
#      next making makes it whole
#   5. a start ended by a signal with only its display started (SIGTERM),
#      between starting the display or the stand-in and writing its record
#      (SIGTERM, SIGHUP), with its stand-in live (SIGINT to its process
#      group, as Ctrl-C sends it), with the logging service running (SIGHUP)
#      and at the start of a step that would take minutes (SIGTERM: the step
#      is ended at once), and a start that fails once the logging service
#      runs: each ends what it started (the service stopped, its start type
#      as before), says so, exits non-zero, lets the lock go, and leaves
#      another road (another state folder's display and program) running
#   5b. a start ended by SIGTERM after its window is up, while its sample
#      goes the road: the window, the services and the rest are ended too
#   6. a table run whose table finds a failing row leaves the road it started
#      running (only a start that did not finish is ended)
#   7. two table runs on the prefix at once: one is refused before it does
#      anything, the other leaves one road, and no pid file names a process
#      that has ended
# Before the rows, what an earlier run killed with its process group left in
# the check's prefixes is ended (end_earlier_runs).
# For 5 to 7 the logging service (VostrelLogger.exe alone) is installed in the
# prefix; 1 to 3 run without it, so that a start there fails at the service.
# Every display the road starts goes through a stand-in `Xvfb` put first on
# PATH that writes down its process id, so this check ends every one of them
# itself, whatever the script did; the prefix's own wineserver ends the rest.
# A stand-in `wine` beside it lets a row reach a point of the road: by what a
# Wine call's arguments hold, ROAD_SIGNAL_AT sends the road ROAD_SIGNAL once
# (INT to its whole process group, as Ctrl-C does), ROAD_FAIL_AT makes the
# call fail, and ROAD_FAKE_AT makes it succeed at once saying RUNNING (each a
# list of texts joined by "|"; ROAD_SIGNAL_AT=display signals from the
# display instead, ROAD_SIGNAL_AT=record:NAME from a stand-in `cat` as the
# road reads NAME.pid to record a program it has just started), and
# ROAD_HANG_AT makes the call run until it is ended.
#
#   tools/tests/road-actions-test.sh BUILD_DIR
set -u
build=$(readlink -f "${1:?usage: road-actions-test.sh BUILD_DIR}")
tools="$(cd "$(dirname "$0")/.." && pwd)"
road="$tools/run-main-road.sh"
state="$build/road-actions"
export WINEPREFIX="$state/prefix"
# The road makes its own display; the run's display is not the road's.
unset DISPLAY
displays="$state/displays.txt"
out="$state/output.txt"
# shellcheck source=tools/tests/check-lib.sh
. "$(dirname "$0")/check-lib.sh"
# shellcheck source=tools/prefix-processes.sh
. "$tools/prefix-processes.sh"
# Everything this check starts carries its mark (the state folder) and its
# run's (the check's process id) in its environment, Wine's programs of the
# prefix and the road's display included: what a run killed with its process
# group leaves is found again by the next one.
export ROAD_ACTIONS_CHECK="$state" ROAD_ACTIONS_RUN=$$
checkBegan=$SECONDS
# Says how long the rows so far took (in ctest's output, to see where the
# check's time goes).
rows_done() { echo "road-actions: $* ($((SECONDS - checkBegan)) s so far)"; }

# Whether display PID:START still runs (by its id alone it may be another
# check's display that was given the id since).
is_display() {
  same_process "$1" && [ "$(readlink "/proc/${1%%:*}/exe" 2>/dev/null)" = "$xvfb" ]
}

# The process id a record of the road names (it holds PID:START).
recorded() { local who; who=$(cat "$state/$1.pid" 2>/dev/null) && echo "${who%%:*}"; }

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
  end_prefix_server "$WINEPREFIX" 60
  if [ -f "$displays" ]; then
    while read -r pid; do
      if is_display "$pid"; then
        signal_process TERM "$pid"
        for _ in $(seq 50); do is_display "$pid" || break; sleep 0.2; done
        ! is_display "$pid" || signal_process KILL "$pid"
      fi
    done <"$displays"
  fi
  [ -z "${foreign:-}" ] || kill "$foreign" 2>/dev/null
  rm -f "$state"/*.pid "$state/live-standin.log" "$state/running-standin.log" "$displays" \
    "$state/.road-lock" "$state/fake-installed"
  rmdir "$state/signalled" 2>/dev/null
}
# Ends what an earlier run of this check left, killed before its own clean-up
# (its process group killed by ctest's deadline, say): the prefix's programs
# by its wineserver, then every process with the check's mark or of the
# check's prefix that is not this run's, a Wine program whose wineserver is
# gone among them (the wineserver can no longer end it). A wineserver is only
# ever asked to end.
end_earlier_runs() {
  local pid name signal left
  end_prefix_server "$WINEPREFIX" 60
  left=()
  for pid in $(marked_processes "ROAD_ACTIONS_CHECK=$state") $(marked_processes "WINEPREFIX=$WINEPREFIX"); do
    grep -qzxF "ROAD_ACTIONS_RUN=$$" "/proc/$pid/environ" 2>/dev/null && continue
    read -r name 2>/dev/null <"/proc/$pid/comm" || continue
    case $name in wineserver*) continue ;; esac
    pid=$(process_identity "$pid") && left+=("$pid")
  done
  [ ${#left[@]} -gt 0 ] || return 0
  signal_process TERM "${left[@]}"
  wait_processes 10 "${left[@]}" && return 0
  signal_process KILL "${left[@]}"
  wait_processes 10 "${left[@]}"
}
any_running() {
  local pid
  for pid; do ! running "$pid" || return 0; done
  return 1
}
finish() {
  clean
  for pid in ${otherDisplay:-} ${otherProgram:-}; do kill "$pid" 2>/dev/null; done
}
trap finish EXIT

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
  local mark numberFile
  mark="VOSTREL_ROAD=$(realpath -m "$state")"
  numberFile=$(mktemp)
  env "$mark" setsid nohup Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$numberFile" >/dev/null 2>&1 </dev/null &
  process_identity $! >"$state/road-xvfb.pid"
  for _ in $(seq 100); do [ -s "$numberFile" ] && break; sleep 0.1; done
  roadDisplay=":$(head -n1 "$numberFile" | tr -dc 0-9)"
  rm -f "$numberFile"
  DISPLAY=$roadDisplay env "$mark" setsid nohup \
    "$tools/wine-run.sh" "$build/bin/VostrelLookoutStandIn.exe" --pipe VostrelLookoutLive --live \
    >"$state/running-standin.log" 2>&1 </dev/null &
  process_identity $! >"$state/live-standin.pid"
  # A Wine session starting on a busy machine: four minutes at most.
  local deadline=$((SECONDS + 240))
  until grep -q "live on" "$state/running-standin.log" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] && same_process "$(cat "$state/live-standin.pid" 2>/dev/null)" || break
    sleep 0.5
  done
  if ! is_display "$(cat "$state/road-xvfb.pid")" || ! grep -q "live on" "$state/running-standin.log"; then
    fail "the running road did not start: $(head -c 300 "$state/running-standin.log")"
  fi
}

xvfb=$(readlink -f "$(command -v Xvfb)") || { echo "road-actions: no Xvfb"; exit 1; }
mkdir -p "$state/bin"
realWine=$(command -v wine) || { echo "road-actions: no wine"; exit 1; }
cat >"$state/bin/Xvfb" <<EOF
#!/bin/sh
# By its id and start time: an id alone may be another process's by the time
# the check ends the display.
start=\$(read -r stat </proc/\$\$/stat; set -- \${stat##*") "}; echo "\${20}")
echo "\$\$:\$start" >>"$displays"
if [ "\${ROAD_SIGNAL_AT:-}" = display ] && mkdir "$state/signalled" 2>/dev/null; then
  kill -"\$ROAD_SIGNAL" "\$PPID"
fi
exec "$xvfb" "\$@"
EOF
cat >"$state/bin/wine" <<EOF
#!/bin/bash
holds() {
  local text list=\$1
  shift
  [ -n "\$list" ] || return 1
  IFS='|' read -ra texts <<<"\$list"
  for text in "\${texts[@]}"; do [[ " \$* " == *"\$text"* ]] && return 0; done
  return 1
}
if holds "\${ROAD_SIGNAL_AT:-}" "\$@" && mkdir "$state/signalled" 2>/dev/null; then
  # The road leads a session of its own (timeout puts its calls in process
  # groups of their own): its process id is the session's.
  group=\$(ps -o sid= -p \$\$ | tr -d ' ')
  if [ "\$ROAD_SIGNAL" = INT ]; then
    trap '' INT
    kill -INT -- -"\$group"
  else
    kill -"\$ROAD_SIGNAL" "\$group"
  fi
fi
# A step that takes long: it runs until it is ended.
holds "\${ROAD_HANG_AT:-}" "\$@" && exec sleep 280
holds "\${ROAD_FAIL_AT:-}" "\$@" && exit 1
# A service's query is answered only once a faked install has been.
if holds "\${ROAD_FAKE_AT:-}" "\$@" && { [[ " \$* " != *" query "* ]] || [ -e "$state/fake-installed" ]; }; then
  [[ " \$* " != *" -i "* ]] || : >"$state/fake-installed"
  echo RUNNING
  exit 0
fi
exec "$realWine" "\$@"
EOF
# A stand-in cat: ROAD_SIGNAL_AT=record:NAME sends the road ROAD_SIGNAL when
# it reads NAME.pid while a program it started in the background runs (one
# with the road's mark): between starting that program and writing its
# record, not in the look for a road still running before.
realCat=$(command -v cat)
cat >"$state/bin/cat" <<EOF
#!/bin/bash
if [ "\${ROAD_SIGNAL_AT:-}" != "\${ROAD_SIGNAL_AT#record:}" ] &&
  [ "\$*" = "$state/\${ROAD_SIGNAL_AT#record:}.pid" ]; then
  road=\$(ps -o sid= -p \$\$ | tr -d ' ')
  for child in \$(ps -o pid= --ppid "\$road"); do
    if tr '\\0' '\\n' <"/proc/\$child/environ" 2>/dev/null | grep -q '^VOSTREL_ROAD=' &&
      mkdir "$state/signalled" 2>/dev/null; then
      kill -"\$ROAD_SIGNAL" "\$road"
      break
    fi
  done
fi
exec "$realCat" "\$@"
EOF
chmod +x "$state/bin/Xvfb" "$state/bin/wine" "$state/bin/cat"
export PATH="$state/bin:$PATH"

end_earlier_runs
"$tools/make-prefix.sh" "$WINEPREFIX" || { echo "road-actions: the prefix was not made"; exit 1; }
clean
installed="$WINEPREFIX/drive_c/Program Files/Kelmar Verozaru/Vostrel"
rm -rf "$installed"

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
display1=$(cat "$state/road-xvfb.pid")
standin1=$(cat "$state/live-standin.pid")
run_road 300 "$build" start
[ $status -eq 1 ] || fail "the failing start: exit code $status, not 1: $(head -c 600 "$out")"
grep -q "The road still runs: it is stopped first" "$out" || fail "the running road was not stopped first"
grep -qE "the logging service (could not be installed|did not start)" "$out" ||
  fail "the start did not come as far as the logging service: $(head -c 600 "$out")"
grep -q "The road did not start: what it started is ended" "$out" ||
  fail "the failed start did not say that it ends what it started"
grep -q "live on" "$state/live-standin.log" 2>/dev/null ||
  fail "the start did not start a live stand-in of its own: $(head -c 600 "$out")"
! same_process "$display1" || fail "the start left the running road's display (process ${display1%%:*}) running"
! same_process "$standin1" || fail "the start left the running road's stand-in (process ${standin1%%:*}) running"
[ "$(grep -c . "$displays")" -eq 2 ] || fail "the start started no display of its own"
while read -r pid; do
  ! same_process "$pid" || fail "the failed start left a display (process ${pid%%:*}) running"
done <"$displays"
for name in live-standin road-xvfb road-window; do
  [ ! -f "$state/$name.pid" ] || fail "the failed start left $name.pid"
done
timeout 30 wineserver -w 2>/dev/null || fail "the failed start left programs running in the prefix"

# 3. One road for the rows that end it only at their end. While it runs:
#   3a. tools/road-display.sh names its display
#   3b. make's prefix step, the prefix's stamp out of date (a pull that
#       changed tools/prefix-windows.sh), ends within its deadline and leaves
#       the road running (make run and make test stop it after that step,
#       make bench draws on it)
#   3c. with its records stale (the stand-in's pid file names a process that
#       has ended, the display's another program, the window's is missing),
#       road-display.sh still names its display
#   3d. a stop killed outright (SIGKILL) as it stops the services, by a
#       parent that has not yet reaped it: 3 s later the next stop is not
#       refused
#   3e. that stop ends the road within its deadline, leaves the program a
#       stale pid file named, and road-display.sh then finds no road.
road_running
display2=$(cat "$state/road-xvfb.pid")
standin2=$(cat "$state/live-standin.pid")
status=0
shown=$("$tools/road-display.sh" "$build") || status=$?
[ $status -eq 0 ] && [ "$shown" = "$roadDisplay" ] ||
  fail "road-display.sh with the road running: exit code $status, \"$shown\", not the road's $roadDisplay"

# The cache of the build's sources, which make's set-up step checks (and
# fills, were it empty).
depsDir=$(sed -n 's/^VOSTREL_DEPS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
rm -f "$WINEPREFIX/windows.stamp"
status=0
env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS timeout -k 10 240 make -C "$tools/.." BUILD="$build" \
  WINEPREFIX="$WINEPREFIX" ${depsDir:+DEPS_DIR="$depsDir"} prefix </dev/null >"$out" 2>&1 || status=$?
[ $status -eq 0 ] || fail "make prefix with the road running and the stamp out of date: exit code $status: $(tail -c 600 "$out")"
[ -f "$WINEPREFIX/windows.stamp" ] || fail "make prefix with the road running made no stamp"
same_process "$standin2" || fail "make prefix ended the running road's stand-in"

sleep 600 &
foreign=$!
# The stand-in's record names a process of the road that has ended (its
# start time one no running process has), whose id a later process with the
# road's mark (one of a later road, say) now holds.
env "VOSTREL_ROAD=$(realpath -m "$state")" sleep 600 &
placed=$!
echo "$placed:1" >"$state/live-standin.pid"
echo "$foreign" >"$state/road-xvfb.pid"
rm -f "$state/road-window.pid"
status=0
shown=$("$tools/road-display.sh" "$build") || status=$?
[ $status -eq 0 ] && [ "$shown" = "$roadDisplay" ] ||
  fail "road-display.sh with stale records: exit code $status, \"$shown\", not the road's $roadDisplay"

# The stop's parent takes it in a session of its own and reaps it only once
# told to (the file release appears).
env ROAD_SIGNAL=KILL ROAD_SIGNAL_AT="sc.exe stop" python3 -c 'import os, subprocess, sys, time
child = subprocess.Popen(sys.argv[1:4], stdin=subprocess.DEVNULL, stdout=open(sys.argv[4], "w"),
                         stderr=subprocess.STDOUT, start_new_session=True)
open(sys.argv[5] + ".pid", "w").write(str(child.pid))
for _ in range(3000):
    if os.path.exists(sys.argv[5] + ".release"):
        break
    time.sleep(0.1)
child.wait()' "$road" "$build" stop "$out" "$state/unreaped" &
parent=$!
for _ in $(seq 1500); do
  [ ! -e "$state/signalled" ] && running "$parent" || break
  sleep 0.2
done
killed=$(cat "$state/unreaped.pid" 2>/dev/null)
[ -e "$state/signalled" ] || fail "the stop to be killed never came to its services: $(head -c 600 "$out")"
sleep 3
[[ "$(ps -o stat= -p "${killed:-0}" 2>/dev/null)" == Z* ]] ||
  fail "the killed stop (process ${killed:-none}) is not a zombie waiting for its parent: $(ps -o stat= -p "${killed:-0}")"
run_road 400 "$build" stop
! grep -q "another start, table or stop runs" "$out" || fail "a stop 3 s after an unreaped killed one was refused"
: >"$state/unreaped.release"
wait "$parent"
rm -f "$state"/unreaped.*
[ $status -eq 0 ] || fail "stop with stale records: exit code $status: $(head -c 600 "$out")"
! same_process "$standin2" || fail "stop left the stand-in (process ${standin2%%:*}) running"
! same_process "$display2" || fail "stop left the road's display (process ${display2%%:*}) running"
running "$foreign" || fail "stop ended process $foreign, which a stale pid file named"
if [ -n "$placed" ]; then
  running "$placed" || fail "stop ended process $placed, which took the id of a record's ended process"
  kill "$placed" 2>/dev/null
fi
timeout 10 wineserver -w 2>/dev/null || fail "stop left programs running in the prefix"
for name in live-standin road-xvfb road-window; do
  [ ! -f "$state/$name.pid" ] || fail "stop left $name.pid"
done
status=0
shown=$("$tools/road-display.sh" "$build") || status=$?
[ $status -eq 1 ] && [ -z "$shown" ] ||
  fail "road-display.sh with the road stopped: exit code $status, \"$shown\", not 1 and nothing"
rows_done "rows 1 to 3 done"

# 4. WINEPREFIX naming a folder that can be written but holds no prefix: a
# folder of the row's own, made empty (what a failed run left in it would
# fail every later one) and removed again.
clean
noPrefix="$state/no-prefix"
rm -rf "$noPrefix"
mkdir -p "$noPrefix"
before=$(state_files)
WINEPREFIX="$noPrefix" run_road 60 "$build" start
[ $status -eq 2 ] || fail "start where WINEPREFIX holds no prefix: exit code $status, not 2"
grep -q "no Wine prefix at $noPrefix" "$out" ||
  fail "start where WINEPREFIX holds no prefix: $(head -c 300 "$out")"
[ -z "$(ls -A "$noPrefix")" ] || fail "start where WINEPREFIX holds no prefix wrote into it"
[ "$(state_files)" = "$before" ] || fail "start where WINEPREFIX holds no prefix changed the road's files"
[ ! -s "$displays" ] || fail "start where WINEPREFIX holds no prefix started a display"
rm -rf "$noPrefix"
clean

# 4e. A stop on an empty prefix (no wineserver, no record) with 400 more
# processes on the machine: it finds the road's processes in one pass over
# /proc, so the programs it starts stay far fewer than the processes (each
# common tool it may call counts its calls through a stand-in first on the
# path).
countBin="$state/count-bin"
counted="$state/commands.txt"
mkdir -p "$countBin"
for name in readlink ps tr grep cat seq sleep find sed awk head stat realpath dirname timeout rm \
  flock setsid tail env mktemp wine wineserver; do
  printf '#!/bin/sh\necho %s >>"%s"\nexec "%s" "$@"\n' "$name" "$counted" "$(command -v "$name")" \
    >"$countBin/$name"
  chmod +x "$countBin/$name"
done
crowd=()
for _ in $(seq 400); do
  sleep 600 &
  crowd+=($!)
done
rm -f "$counted"
PATH="$countBin:$PATH" run_road 300 "$build" stop
calls=$(grep -c . "$counted" 2>/dev/null)
kill "${crowd[@]}" 2>/dev/null
wait "${crowd[@]}" 2>/dev/null
[ $status -eq 0 ] || fail "stop on an empty prefix among 400 processes: exit code $status: $(head -c 600 "$out")"
[ "${calls:-0}" -lt 100 ] ||
  fail "stop on an empty prefix among 400 processes started $calls programs: $(sort "$counted" | uniq -c | sort -rn | head -n 5 | tr '\n' ' ')"
echo "road-actions: a stop on the empty prefix among 400 processes started ${calls:-0} programs"
rm -rf "$countBin" "$counted"
clean

# From here on the logging service is installed, so a start comes as far as
# running it (and then fails at the protection service, which is not).
mkdir -p "$installed"
cp "$build/bin/VostrelLogger.exe" "$build/bin/VostrelUtil.dll" "$installed/"

# Another road, of another state folder: its display and a program, each
# with that road's mark, which nothing done here may end.
otherMark="VOSTREL_ROAD=$(realpath -m "$state/other")"
env "$otherMark" setsid nohup "$xvfb" -displayfd 3 -screen 0 640x480x24 -nolisten tcp \
  3>/dev/null >/dev/null 2>&1 </dev/null &
otherDisplay=$!
env "$otherMark" WINEPREFIX="$state/other/prefix" setsid nohup sleep 3600 >/dev/null 2>&1 </dev/null &
otherProgram=$!

# The Start value of service NAME in the registry the prefix's wineserver
# saved, in hex ("" when it is not installed); read once that wineserver has
# ended (it saves the registry as it ends).
saved_start_value() {
  key="[system\\\\currentcontrolset\\\\services\\\\${1,,}]" awk '
    /^\[/ { here = tolower($1) == ENVIRON["key"] }
    here && tolower($0) ~ /^"start"=dword:/ { sub(/^[^:]*:0*/, ""); print ($0 == "" ? "0" : $0) }
  ' "$WINEPREFIX/system.reg"
}
# Whether service NAME runs in the running road's session.
service_running() {
  timeout 60 wine 'C:\windows\system32\sc.exe' query "$1" </dev/null 2>/dev/null | grep -q RUNNING
}

# Whether a process with this road's mark runs.
marked_left() {
  local pid
  for pid in $(marked_processes "VOSTREL_ROAD=$(realpath -m "$state")"); do
    ! running "$pid" || return 0
  done
  return 1
}

# A start or table run in a session of its own, so that a signal can be sent
# to its whole process group as Ctrl-C sends it: ACTION [ENVIRONMENT...]; its
# exit code in $status (124: not ended within 300 s, then killed), its output
# in $out. Started in the background, it would begin with SIGINT ignored (as
# every background command of a script does), which no trap can undo; it
# gets SIGINT's default back first, as a command typed at a terminal has it.
run_own_group() { run_own_group_in "$build" "$@"; }
run_own_group_in() {
  local folder=$1 action=$2 pid
  shift 2
  env "$@" setsid python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$road" "$folder" "$action" </dev/null >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 1500); do running "$pid" || break; sleep 0.2; done
  if running "$pid"; then
    kill -KILL -- -"$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    status=124
  else
    wait "$pid"
    status=$?
  fi
}

# What a start that did not finish must leave: nothing of its own running or
# on record, the logging service stopped with the start type it had before
# the start (what the stop it begins with leaves: on demand, 3) or not
# installed, the other road running.
nothing_left() {
  local label=$1 pid now
  grep -q "The road did not start.*what it started is ended" "$out" ||
    fail "$label: no word that the road did not start: $(head -c 600 "$out")"
  [ ! -f "$displays" ] || while read -r pid; do
    ! same_process "$pid" || fail "$label: a display (process ${pid%%:*}) still runs"
  done <"$displays"
  for name in live-standin road-xvfb road-window; do
    [ ! -f "$state/$name.pid" ] || fail "$label: $name.pid left"
  done
  flock -n "$state/.road-action.lock" true || fail "$label: the road's lock is still held"
  ! marked_left || fail "$label: a process with the road's mark still runs"
  # With the prefix's wineserver gone, no service runs either.
  if timeout 30 wineserver -w 2>/dev/null; then
    now=$(saved_start_value Vostrel)
    [ -z "$now" ] || [ "$now" = 3 ] ||
      fail "$label: the logging service's start type is $now, not 3 as before the start"
  else
    fail "$label: programs (the logging service, say) left running in the prefix"
  fi
  running "$otherDisplay" || fail "$label: the other road's display was ended"
  running "$otherProgram" || fail "$label: the other road's program was ended"
}

# 4b. Ctrl-C (SIGINT to the process group) during a stop, as in `make run`'s
# first step: the stop goes to its end and the road is gone, not half
# stopped; then exit code 130.
road_running
display3=$(cat "$state/road-xvfb.pid")
standin3=$(cat "$state/live-standin.pid")
run_own_group stop ROAD_SIGNAL=INT ROAD_SIGNAL_AT="sc.exe stop"
[ -e "$state/signalled" ] || fail "Ctrl-C in a stop: the stop never came to its services: $(head -c 600 "$out")"
[ $status -eq 130 ] || fail "Ctrl-C in a stop: exit code $status, not 130: $(head -c 600 "$out")"
! same_process "$display3" || fail "Ctrl-C in a stop left the road's display (process ${display3%%:*}) running"
! same_process "$standin3" || fail "Ctrl-C in a stop left the road's stand-in (process ${standin3%%:*}) running"
for name in live-standin road-xvfb road-window; do
  [ ! -f "$state/$name.pid" ] || fail "Ctrl-C in a stop left $name.pid"
done
clean

# 4c. Two actions at once with a lock left behind: the link .road-lock of an
# older script naming a process that has ended. Each time exactly one of
# them runs and the other is refused before it does anything: two stops of
# a running road (three times), two starts that fail once their stand-in is
# live (twice), after which nothing of either runs.
(exit 0) &
gone=$!
wait "$gone"
# at_once BUILD SECONDS ACTION [NAME=VALUE...]: two runs of ACTION at once,
# each ended after SECONDS; their exit codes, their output and how many were
# refused.
at_once() {
  local onBuild=$1 seconds=$2 action=$3 run
  shift 3
  for run in 1 2; do
    env "$@" timeout -k 10 "$seconds" "$road" "$onBuild" "$action" </dev/null >"$state/at-once-$run.txt" 2>&1 &
    eval "run$run=\$!"
  done
  wait "$run1"
  status1=$?
  wait "$run2"
  status2=$?
  cat "$state/at-once-1.txt" "$state/at-once-2.txt" >"$out"
  rm -f "$state"/at-once-*.txt
  refusals=$(grep -c "another start, table or stop runs" "$out")
}
for trial in 1 2 3; do
  road_running
  ln -sfn "$gone" "$state/.road-lock"
  at_once "$build" 300 stop
  label="two stops at once on a stale lock (trial $trial)"
  [ "$refusals" -eq 1 ] || fail "$label: $refusals of them refused, not 1: $(head -c 900 "$out")"
  [ "$((status1 + status2))" -eq 1 ] || fail "$label: exit codes $status1 and $status2, not 0 and 1"
  while read -r pid; do
    ! same_process "$pid" || fail "$label: a display (process ${pid%%:*}) still runs"
  done <"$displays"
  ! marked_left || fail "$label: a process with the road's mark still runs"
  clean
done
for trial in 1 2; do
  ln -sfn "$gone" "$state/.road-lock"
  at_once "$build" 300 start ROAD_FAIL_AT=LookoutStandInPipe
  label="two starts at once on a stale lock (trial $trial)"
  [ "$refusals" -eq 1 ] || fail "$label: $refusals of them refused, not 1: $(head -c 900 "$out")"
  [ $status1 -eq 1 ] && [ $status2 -eq 1 ] || fail "$label: exit codes $status1 and $status2, not 1 and 1"
  [ "$(grep -c "live on" "$out")" -le 1 ] || fail "$label: both started a stand-in"
  nothing_left "$label"
  clean
done

# 4f. The making of the check's prefix (as the check's start makes it) cut
# off while wineboot copies the system files, the making killed outright
# and its wineboot running on: the next making ends that and makes the
# prefix whole (on a prefix of the row's own).
killed_making "the check's prefix cut off half made" "$state/made-prefix" "$WINEPREFIX" script \
  "$tools/make-prefix.sh" "$state/made-prefix"

rows_done "rows 4 to 4f done"

# The build folder of the rows that come as far as the protection road (5b, 6
# and 7): the build's programs, and a vendor authority of its own, not the
# one the build's road test uses. The protection service's Wine calls are
# answered by the stand-in wine.
tableFakes="logger_helper_MainRoadReport.exe|tessik_helper_ProtectionRoad.exe --targets"
tableFakes+="|VostrelTessik.exe -i|sc.exe query VostrelTessik|tessik_helper_ProtectionRoad.exe --wait-evaluated"
tableBuild="$state/table-build"
rm -rf "$tableBuild"
mkdir -p "$tableBuild"
ln -s "$build/bin" "$tableBuild/bin"
ln -s "$build/codesign-authority" "$tableBuild/codesign-authority"
# 5. Starts ended by a signal at several points (between starting a program
# and writing its record too), and one that fails once the logging service
# runs. A row marked "long" signals at the start of a step that would run
# for 280 s: the step is ended at once, not waited for.
while IFS='|' read -r label signal at code long; do
  [ -n "$label" ] || continue
  began=$SECONDS
  if [ "$long" = long ]; then
    run_own_group start ROAD_SIGNAL="$signal" ROAD_SIGNAL_AT="$at" ROAD_HANG_AT="$at"
  else
    run_own_group start ROAD_SIGNAL="$signal" ROAD_SIGNAL_AT="$at"
  fi
  took=$((SECONDS - began))
  [ -e "$state/signalled" ] || fail "$label: the start never came to its point: $(head -c 600 "$out")"
  [ $status -eq "$code" ] || fail "$label: exit code $status, not $code: $(head -c 600 "$out")"
  grep -q "ended by SIG$signal" "$out" || fail "$label: no word of SIG$signal: $(head -c 600 "$out")"
  [ "$long" != long ] || [ $took -lt 200 ] || fail "$label: the start ended $took s after it began"
  nothing_left "$label"
  clean
done <<'ROWS'
SIGTERM with only the display started|TERM|display|143
SIGTERM between starting the display and recording it|TERM|record:road-xvfb|143
SIGHUP between starting the stand-in and recording it|HUP|record:live-standin|129
SIGINT to the process group with the stand-in live|INT|LookoutStandInPipe|130
SIGHUP with the logging service running|HUP|logger_helper_MainRoadReport.exe --wait-scan|129
SIGTERM in the logging service's first scan, a step of minutes|TERM|logger_helper_MainRoadReport.exe --wait-scan|143|long
ROWS

run_own_group start ROAD_FAIL_AT="logger_helper_MainRoadReport.exe --wait-scan"
grep -q 'Logging service "Vostrel" running' "$out" ||
  fail "the start failing after the service: the service did not run: $(head -c 600 "$out")"
[ $status -eq 1 ] || fail "the start failing after the service: exit code $status, not 1"
nothing_left "the start failing after the service"
clean

rows_done "rows 5 done"

# 5b. A start ended by SIGTERM after the window is up, while its sample goes
# the road (the protection service's calls and the window's helper answered
# by the stand-in wine, the window a program that runs until it is ended):
# everything it started is ended, the window too.
windowFakes="$tableFakes|ui_helper_road_window.exe"
run_own_group_in "$tableBuild" start ROAD_FAKE_AT="$windowFakes" ROAD_SIGNAL=TERM \
  ROAD_SIGNAL_AT="tessik_helper_ProtectionRoad.exe --road" \
  ROAD_HANG_AT="VostrelUI.exe|tessik_helper_ProtectionRoad.exe --road"
[ -e "$state/signalled" ] || fail "SIGTERM with the window up: the start never came to its sample: $(head -c 900 "$out")"
[ $status -eq 143 ] || fail "SIGTERM with the window up: exit code $status, not 143: $(head -c 900 "$out")"
nothing_left "SIGTERM with the window up"
clean

# 6. A table run that comes as far as its table, which finds a failing row
# (the protection service's Wine calls answered by the stand-in wine): the
# road it started, the stand-in and the logging service, stays. It runs on a
# build folder of its own (the build's programs), so that the vendor
# authority it makes is not the one the build's road test uses.
table_left_running() {
  local label=$1 standin
  standin=$(cat "$state/live-standin.pid" 2>/dev/null)
  ! grep -q "The road did not start" "$out" || fail "$label: the road it started was ended"
  same_process "$standin" || fail "$label: the stand-in (process ${standin:-none}) does not run"
  service_running Vostrel || fail "$label: the logging service does not run"
  # The road's programs took no part of the lock along: the next action
  # (the stop below) may run while they do.
  flock -n "$state/.road-action.lock" true || fail "$label: the road it left running holds the road's lock"
}
status=0
env ROAD_FAKE_AT="$tableFakes" ROAD_FAIL_AT="tessik_helper_ProtectionRoad.exe --table" \
  timeout -k 10 400 "$road" "$tableBuild" table </dev/null >"$out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "the table with a failing row: exit code $status, not 1: $(head -c 600 "$out")"
table_left_running "the table with a failing row"
run_road 400 "$build" stop
[ $status -eq 0 ] || fail "stop after the table: exit code $status: $(head -c 600 "$out")"
clean

# 7. Two table runs at once on the prefix.
at_once "$tableBuild" 400 table ROAD_FAKE_AT="$tableFakes" \
  ROAD_FAIL_AT="tessik_helper_ProtectionRoad.exe --table"
[ "$refusals" -eq 1 ] || fail "two tables at once: $refusals of them refused, not 1: $(head -c 900 "$out")"
[ $status1 -eq 1 ] && [ $status2 -eq 1 ] || fail "two tables at once: exit codes $status1 and $status2, not 1 and 1"
table_left_running "two tables at once"
for name in live-standin road-xvfb road-window; do
  pid=$(recorded "$name")
  [ -z "$pid" ] || running "$pid" || fail "two tables at once: $name.pid names process $pid, which has ended"
done
rm -f "$state"/at-once-*.txt
run_road 400 "$build" stop
[ $status -eq 0 ] || fail "stop after two tables: exit code $status: $(head -c 600 "$out")"
clean
rm -rf "$tableBuild" "$installed"

rows_done "rows 5b to 7 done"
[ $failed -eq 0 ] && echo "road-actions: every row holds"
exit $failed
