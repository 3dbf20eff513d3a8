#!/usr/bin/env bash
# The main road on the prefix that stands for the PC.
#   run-main-road.sh BUILD_DIR stop    ends the protection service, the logging
#                                      service, the live stand-in, the window and
#                                      its display left from an earlier run, and
#                                      every other program still running in the
#                                      prefix (by the prefix's own wineserver)
#   run-main-road.sh BUILD_DIR start   stops a road still running (as stop does),
#                                      then starts the stand-in driver in live mode,
#                                      installs and starts the logging service on
#                                      it, waits for the first full scan, writes
#                                      one sample Run value with Wine's reg.exe
#                                      and prints what the service recorded; then
#                                      the protection road: signs the programs the
#                                      prefix's own entries start with the test
#                                      vendor authority (pinned), installs and
#                                      starts the protection service, waits until
#                                      it has evaluated the prefix, and follows an
#                                      unsigned program's Run value to quarantine,
#                                      with the window: VostrelUI on a private
#                                      display shows the road's detection as its
#                                      notification pop-up, and pictures of the
#                                      pop-up and of its home page with the alerts
#                                      go to BUILD_DIR/screenshots/road-*.png.
#                                      Both services, the stand-in and the window keep running
#   run-main-road.sh BUILD_DIR table   as start, but checks the protection road's
#                                      table of cases instead (exit code 0 when
#                                      every row holds)
# Any other action is refused (exit code 2) before anything runs, and so are a
# start and a table without a build (its stand-in driver) or with a prefix
# whose folder cannot be written (WINEPREFIX, else BUILD_DIR/wineprefix). A
# start or table that fails before its road runs ends again what it started:
# the services (their start type set back to what it was), the stand-in, the
# window and the display; so does one ended by SIGINT (Ctrl-C), SIGTERM or
# SIGHUP at any point before a start prints that the road keeps running (or
# before a table ends), which then says so and exits with 128 and the
# signal's number. A stop (also the one a start begins with) ended by a signal
# goes to its end first, so the road is left whole or not at all. One start,
# table or stop at a time runs on a prefix (the kernel's lock on
# .road-action.lock beside it, let go when its holder ends however it ends):
# another one meanwhile is refused (exit code 1) before it does anything.
# The road's process id files hold each process's id and start time
# (PID:START), and every process here is signalled and waited for by both
# (tools/process-identity.sh): an id alone may have been given to another
# process since. A file of an older road holding a bare id names that
# process only while it carries the road's mark.
# Every Wine program here gets its own input and output, never the caller's:
# the service and the stand-in outlive this script, and whatever Wine starts
# along with them would otherwise keep the caller's output open.
set -euo pipefail
usage() {
  echo "usage: run-main-road.sh BUILD_DIR start|stop|table" >&2
  exit 2
}
[ $# -eq 2 ] || usage
case $2 in
  start | stop | table) ;;
  *) echo "run-main-road.sh: unknown action \"$2\"" >&2; usage ;;
esac
[ -d "$1" ] || { echo "run-main-road.sh: no build folder at $1" >&2; usage; }
build=$1
action=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/prefix-processes.sh
. "$here/prefix-processes.sh"
bin="$build/bin"
# Called by hand, the road runs on the build's own prefix with the Makefile's
# Wine settings; make passes its own.
export WINEPREFIX=${WINEPREFIX:-$(realpath -m "$build")/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=${WINEARCH:-win64}
# The stand-in's process id, its log and the reports live beside the prefix,
# so a second prefix (the road's ctest check) keeps its own.
state=$(dirname "$WINEPREFIX")

# What a start needs, seen before it starts anything: the road's programs, a
# prefix, and a folder beside it that takes the road's records (without them
# a display or stand-in started would run on with no record of it).
if [ "$action" != stop ]; then
  [ -f "$bin/VostrelLookoutStandIn.exe" ] ||
    { echo "run-main-road.sh: no build at $1 (no bin/VostrelLookoutStandIn.exe)" >&2; usage; }
  probe=$(mktemp -p "$state" .road-write-check.XXXXXX 2>/dev/null) || {
    echo "run-main-road.sh: the road's records cannot be written in $state (the prefix's folder)" >&2
    exit 2
  }
  rm -f "$probe"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "run-main-road.sh: no Wine prefix at $WINEPREFIX (make prefix makes the build's)" >&2
    exit 2
  fi
fi
pipe=VostrelLookoutLive
program='C:\Program Files\Kelmar Verozaru\Vostrel\VostrelLogger.exe'
reg='C:\windows\system32\reg.exe'
sc='C:\windows\system32\sc.exe'
product='HKLM\SOFTWARE\Kelmar Verozaru\Vostrel'

# The step of a start that runs now, in the background: bash handles a signal
# only between commands, and a wait is one it breaks off at once. Ended with
# the start. [--to FILE] COMMAND...: its input is /dev/null, its output goes
# to FILE (both streams) or where the script's goes. The output is redirected
# here and not around the call: a signal ends the script from inside the
# call, and what it then says must reach the script's own output.
current=
watcher=
step() {
  local status=0 to=
  if [ "$1" = --to ]; then
    to=$2
    shift 2
  fi
  if [ -n "$to" ]; then
    "$@" </dev/null >"$to" 2>&1 &
  else
    "$@" </dev/null &
  fi
  process_identity_to current $! || :
  wait $! || status=$?
  current=
  return $status
}

# A signal ends the run (its EXIT trap ends what a start started), except
# between starting a program and recording it: there it is held until the
# program is on record.
signalled=
holding=0
on_signal() {
  signalled=$1
  [ $holding -eq 1 ] || exit_signalled
}
exit_signalled() {
  case $signalled in
    SIGHUP) exit 129 ;;
    SIGINT) exit 130 ;;
    *) exit 143 ;;
  esac
}
hold_signals() { holding=1; }
release_signals() {
  holding=0
  [ -z "$signalled" ] || exit_signalled
}
trap 'on_signal SIGINT' INT
trap 'on_signal SIGTERM' TERM
trap 'on_signal SIGHUP' HUP

# What the road starts in the background carries this mark in its environment
# (the folder of the road's state), so stop finds it again when its process id
# file is stale or gone: the display, which is no program of the prefix, only
# so; the stand-in and the window also by the prefix's own wineserver.
mark="VOSTREL_ROAD=$(realpath -m "$state")"
# Every wait of stop (and of the stop that start begins with) has a deadline:
# a Wine call that did not end in time is ended, and the Wine calls after it
# are skipped (a wedged wineserver answers none); the wineserver then ends
# every program of the prefix.
wine_hung=0
bounded_wine() {
  local seconds=$1 status=0
  shift
  [ $wine_hung -eq 0 ] || return 1
  timeout -k 5 "$seconds" wine "$@" </dev/null 2>/dev/null || status=$?
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then wine_hung=1; fi
  return $status
}

# Whether process PID:START (or a bare PID of an older record) is one the
# road started and still runs: a pid file left from a road ended long ago
# may name an unrelated process by now.
road_process() {
  local pid=${1%%:*}
  case $pid in '' | *[!0-9]*) return 1 ;; esac
  # grep reads to the end: one that stopped at the first match could end tr
  # by SIGPIPE, which pipefail reports as the pipe's failure.
  same_process "$1" && tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -xF "$mark" >/dev/null
}

# Ends process PID:START: asked first, killed when it has not ended in 10 s.
end_process() {
  same_process "$1" || return 0
  signal_process TERM "$1"
  wait_processes 10 "$1" && return 0
  signal_process KILL "$1"
  wait_processes 5 "$1"
}

# Ends the road's process that NAME.pid names, when it is the road's, and
# removes the file; a process that would not end keeps it. A bare id (an
# older road's record) stands for the process that holds it and carries the
# road's mark.
end_recorded() {
  local file="$state/$1.pid" who
  [ -f "$file" ] || return 0
  who=$(cat "$file" 2>/dev/null || true)
  if road_process "$who"; then
    [ "$who" != "${who%:*}" ] || who=$(process_identity "$who") || who=
    if [ -n "$who" ] && ! end_process "$who"; then
      echo "run-main-road.sh: process ${who%%:*} ($1) did not end" >&2
      return 1
    fi
  fi
  rm -f "$file"
}

# Ends the road's private display, also one whose pid file is stale or gone:
# the processes with the road's mark, found in one pass over /proc.
stop_display() {
  local status=0 pid name
  end_recorded road-xvfb || status=1
  for pid in $(marked_processes "$mark"); do
    read -r name 2>/dev/null <"/proc/$pid/comm" || continue
    [ "$name" = Xvfb ] || continue
    pid=$(process_identity "$pid") || continue
    road_process "$pid" || continue
    end_process "$pid" || { echo "run-main-road.sh: the road's display (process ${pid%%:*}) did not end" >&2; status=1; }
  done
  return $status
}

# Whether an installed service starts by itself with the prefix: NAME 2|3.
# The road installs both services as a shipped copy does (automatic start);
# once the road is stopped they must not come back with the next Wine session
# (the tests' own), where they would hold the product's databases open.
start_type() {
  if bounded_wine 60 "$reg" query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$1" /v Start >/dev/null; then
    bounded_wine 60 "$reg" add "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$1" /v Start /t REG_DWORD /d "$2" /f >/dev/null || true
  fi
}

# Whether one of the services NAME... starts by itself with the prefix, by
# the registry the prefix's wineserver saved (read while it does not run).
starts_by_itself() {
  local list=() name
  for name; do list+=('[system\\currentcontrolset\\services\\'"${name,,}]"); done
  keys="${list[*]}" awk '
    BEGIN { split(ENVIRON["keys"], list, " "); for (i in list) wanted[list[i]] = 1 }
    /^\[/ { key = tolower($1) }
    (key in wanted) && tolower($0) == "\"start\"=dword:00000002" { found = 1 }
    END { exit !found }' "$WINEPREFIX/system.reg"
}

# Whether service NAME is still running, starting or stopping.
service_busy() {
  bounded_wine 60 "$sc" query "$1" 2>/dev/null | grep -E 'RUNNING|STOP_PENDING|START_PENDING' >/dev/null
}

# Stops the services NAME...; they no longer start with the prefix.
stop_services() {
  local name busy deadline=$((SECONDS + 60))
  for name; do bounded_wine 60 "$sc" stop "$name" >/dev/null || true; done
  # A stopping service still writes its databases: given a minute to end.
  while [ $SECONDS -lt $deadline ]; do
    busy=0
    for name; do ! service_busy "$name" || busy=1; done
    [ $busy -eq 1 ] || break
    sleep 0.5
  done
  for name; do start_type "$name" 3; done
}

# Stops the services and ends everything the road started and every other
# program of the prefix; exit code 1 when something would not end.
stop_road() {
  local status=0
  # With the prefix's wineserver down no service runs, and the registry on
  # disk is the one the next session reads: the services are stopped (a Wine
  # session started for it) only when one may run or would start by itself.
  if [ -f "$WINEPREFIX/system.reg" ] &&
    { prefix_server_runs "$WINEPREFIX" || starts_by_itself VostrelTessik Vostrel; }; then
    stop_services VostrelTessik Vostrel
  fi
  end_recorded road-window || status=1
  end_recorded live-standin || status=1
  if [ -d "$WINEPREFIX" ]; then
    # What is left ends by itself once the road's programs have; a program
    # started outside the records (a stand-in whose pid file was overwritten)
    # never does, and the prefix's own wineserver ends it.
    if ! timeout 30 wineserver -w 2>/dev/null; then
      echo "run-main-road.sh: programs still run in $WINEPREFIX: ending them" >&2
      end_prefix_server "$WINEPREFIX" 30 || {
        echo "run-main-road.sh: the wineserver of $WINEPREFIX did not end" >&2
        status=1
      }
    fi
  fi
  stop_display || status=1
  return $status
}

# One action at a time on a prefix: the kernel's lock (flock) on the file
# .road-action.lock beside it, taken at once or not at all and held for the
# action's life. Its holder is a keeper process that watches this script:
# the script's own children (the display, the stand-in, the window, the
# wineserver and the services) must not inherit the lock, or it would
# outlive the action. The keeper ends with the script, also one killed
# outright whose parent has not yet reaped it (a zombie has ended, though
# its process id still answers), and the kernel then lets the lock go; the
# file itself stays. The keeper knows the script by its process id and its
# start time, so a process that takes that id later is not it. A .road-lock
# link of an older script means nothing to this one.
lock="$state/.road-action.lock"
keeper=
take_lock() {
  # Opened for appending: an existing lock file is neither cut nor replaced.
  if ! exec 9>>"$lock"; then
    echo "run-main-road.sh: the lock $lock cannot be opened" >&2
    return 1
  fi
  if ! flock -n 9; then
    exec 9>&-
    echo "run-main-road.sh: another start, table or stop runs on $WINEPREFIX: this one does nothing" >&2
    return 1
  fi
  # In a session of its own, so that Ctrl-C to this script's process group
  # does not end it while the script still ends what it started.
  local stat
  read -r stat </proc/$$/stat
  # shellcheck disable=SC2016 # the keeper's own script
  setsid bash -c 'while read -r stat 2>/dev/null <"/proc/$1/stat"; do
      set -- "$1" "$2" ${stat##*) }
      [ "$3" != Z ] && [ "${22}" = "$2" ] || exit 0
      sleep 0.2 9>&-
    done' keeper $$ "$(set -- ${stat##*) }; echo "${20}")" </dev/null >/dev/null 2>&1 &
  keeper=$(process_identity $!) || keeper=$!:0
  exec 9>&-
  rm -f "$state/.road-lock"
}
unlock() {
  [ -n "$keeper" ] || return 0
  signal_process TERM "$keeper"
  keeper=
}

# What this start has started so far (NAME:PID:START of its recorded processes,
# and the services it started), ended again when the start fails. Only its
# own: a road started beside it (a second start a moment later) keeps what
# is its.
started=()
started_services=()
declare -A before_start_type=()
starting=0

# Records process PID, which the road has just started, as NAME.pid, by its
# id and start time (PID:0 when it has ended already). A file
# that names a road process still running is never overwritten (that process
# would be left without a record): the new one is ended instead.
record_pid() {
  local old who
  who=$(process_identity "$2") || who=$2:0
  old=$(cat "$state/$1.pid" 2>/dev/null || true)
  if road_process "$old"; then
    echo "run-main-road.sh: $1 of another road still runs (process ${old%%:*})" >&2
    end_process "$who" || true
    exit 1
  fi
  echo "$who" >"$state/$1.pid"
  started+=("$1:$who")
}

# Ends what this start started, the last first; a process's record goes with
# it when it still names that process. A service it started gets back the
# start type it had before (one the start installed anew: started on demand,
# so that it does not come back with the prefix's next session).
end_started() {
  local i name who
  if [ ${#started_services[@]} -gt 0 ]; then
    stop_services "${started_services[@]}"
    for name in "${started_services[@]}"; do start_type "$name" "${before_start_type[$name]}"; done
  fi
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    name=${started[i]%%:*}
    who=${started[i]#*:}
    if ! end_process "$who"; then
      echo "run-main-road.sh: process ${who%%:*} ($name) did not end" >&2
      continue
    fi
    [ "$(cat "$state/$name.pid" 2>/dev/null || true)" != "$who" ] || rm -f "$state/$name.pid"
  done
  # The stop this start began with left no program in the prefix: what runs
  # there now is this start's (a console host of a Wine call cut off among
  # them), and ends once the rest has; given 30 s, then ended.
  if [ -f "$WINEPREFIX/system.reg" ] && ! timeout 30 wineserver -w 2>/dev/null; then
    echo "run-main-road.sh: programs of this start still run in $WINEPREFIX: ending them" >&2
    end_prefix_server "$WINEPREFIX" 30 ||
      echo "run-main-road.sh: the wineserver of $WINEPREFIX did not end" >&2
  fi
}

on_exit() {
  local status=$1
  trap '' INT TERM HUP
  if { [ $starting -eq 1 ] && [ "$status" -ne 0 ]; } || { [ $starting -eq 2 ] && [ -n "$signalled" ]; }; then
    for pid in $current $watcher; do end_process "$pid" || true; done
    if [ -n "$signalled" ]; then
      echo "The road did not start (ended by $signalled): what it started is ended."
    else
      echo "The road did not start: what it started is ended."
    fi
    wine_hung=0
    end_started
  elif [ -n "$signalled" ]; then
    echo "run-main-road.sh: ended by $signalled" >&2
  fi
  unlock
}
trap 'on_exit $?' EXIT
take_lock || exit 1

# A stop, also the one a start begins with, is not cut short by a signal:
# half done it would leave a road without its services, or services
# without their stand-in. It goes to its end (each of its waits has a
# deadline) and then the signal ends the run: the road is whole or gone.
if [ "$action" = stop ]; then
  hold_signals
  status=0
  stop_road || status=$?
  release_signals
  exit $status
fi

# A road still running is stopped first, as `make run` does: its stand-in
# holds the pipe a second one needs, and a second display and pid file would
# leave the first one's programs without a record.
for name in live-standin road-window road-xvfb; do
  if road_process "$(cat "$state/$name.pid" 2>/dev/null || true)"; then
    echo "The road still runs: it is stopped first."
    break
  fi
done
hold_signals
stopped=0
stop_road || stopped=$?
release_signals
[ $stopped -eq 0 ] || { echo "the running road could not be stopped"; exit 1; }
wine_hung=0
starting=1

# The private display of the road's window, made before any Wine program of
# the road runs: the session's desktop takes the display of the first program
# that needs one, and a desktop without a display cannot show the window.
if [ "$action" = start ]; then
  numberFile=$(mktemp)
  hold_signals
  env "$mark" setsid nohup Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$numberFile" >/dev/null 2>&1 </dev/null &
  record_pid road-xvfb $!
  release_signals
  for _ in $(seq 100); do [ -s "$numberFile" ] && break; sleep 0.1; done
  display=":$(head -n1 "$numberFile" | tr -dc 0-9)"
  rm -f "$numberFile"
  [ "$display" != ":" ] || { echo "the road's display did not start"; exit 1; }
  export DISPLAY=$display
fi

hold_signals
env "$mark" setsid nohup "$here/wine-run.sh" "$bin/VostrelLookoutStandIn.exe" --pipe "$pipe" --live \
  >"$state/live-standin.log" 2>&1 </dev/null &
record_pid live-standin $!
standin=${started[-1]#*:}
release_signals
# The stand-in is often the first program of a new Wine session, which on a
# busy machine takes a minute or more to start: given two minutes, unless it
# ends before.
deadline=$((SECONDS + 120))
until grep -q "live on" "$state/live-standin.log" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] && same_process "$standin" || break
  sleep 0.5
done
grep -q "live on" "$state/live-standin.log" || { echo "the live stand-in did not start"; exit 1; }
echo "Stand-in driver: live on \\\\.\\pipe\\$pipe (log: $state/live-standin.log)"

# Installs (-i) and starts a service: NAME PROGRAM DESCRIPTION. An installed
# service starts by itself with the prefix, possibly before the settings
# written here (the stand-in's pipe) existed, and reads them only at its start:
# one found running is stopped first, so the start below reads them.
start_service() {
  local before
  step --to /dev/null timeout -k 5 60 wine "$sc" stop "$1" || true
  for _ in $(seq 1 60); do
    service_busy "$1" || break
    sleep 0.5
  done
  # The start type it has now (the stop before this start set it to start on
  # demand), given back should the start not finish.
  before=$(timeout -k 5 60 wine "$reg" query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$1" /v Start \
    </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *0x\([0-9a-f]*\).*/\1/p') || true
  before_start_type[$1]=$([ -n "$before" ] && echo $((16#$before)) || echo 3)
  started_services+=("$1")
  step --to /dev/null timeout -k 5 120 wine "$2" -i || { echo "the $3 could not be installed ($2 -i)"; exit 1; }
  start_type "$1" 2
  step --to /dev/null timeout -k 5 120 wine "$sc" start "$1" || true
  if ! timeout -k 5 60 wine "$sc" query "$1" </dev/null 2>/dev/null | grep RUNNING >/dev/null; then
    echo "the $3 did not start"
    exit 1
  fi
  echo "${3^} \"$1\" running."
}

step --to /dev/null timeout -k 5 60 wine "$reg" add "$product" /v LookoutStandInPipe /t REG_SZ /d "$pipe" /f
start_service Vostrel "$program" "logging service"
report="$state/main-road-report.txt"
step --to "$report" "$here/wine-run.sh" "$bin/logger_helper_MainRoadReport.exe" --wait-scan \
  --timeout 120 || { cat "$report"; exit 1; }
cat "$report"

data="C:\\windows\\notepad.exe /vostrel-sample-$(date +%s)"
step --to /dev/null timeout -k 5 60 wine "$reg" add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' /v VostrelSample \
  /t REG_SZ /d "$data" /f
echo "Sample change: Run value \"VostrelSample\" = \"$data\" (written with reg.exe)."
echo "Recorded:"
status=0
step --to "$report" "$here/wine-run.sh" "$bin/logger_helper_MainRoadReport.exe" \
  --entry VostrelSample --data "$data" --timeout 60 || status=$?
sed 's/^/  /' "$report"
[ $status -eq 0 ] || exit $status

# The protection road. The prefix's programs are unsigned and Wine's
# file-protection query says no for every file, so the first evaluation would
# quarantine the prefix's own entries (explorer.exe as the Winlogon shell is a
# system name without the vendor's signature): the programs those entries start
# are signed by the test vendor authority, whose root is planted and pinned as
# the administrator's vendor pin. Signing leaves Wine's builtin marker in place,
# so Wine goes on loading them as before.
vendor="$build/vendor-authority"
"$here/codesign-authority.sh" "$vendor" "Vostrel Test Vendor Root" \
  "vendor=/CN=Microsoft Windows/O=Microsoft Corporation" >/dev/null
step --to /dev/null timeout -k 5 120 "$here/plant-test-root.sh" "$bin" "$vendor/root.der"
step timeout -k 5 120 "$here/pin-publisher.sh" "vendor:$("$here/pin-publisher.sh" --thumbprint "$vendor/root.pem")"
signed=0
while IFS= read -r target; do
  target=${target%$'\r'}
  case "${target,,}" in c:\\windows\\*) ;; *) continue ;; esac
  file=$(timeout -k 5 60 winepath -u "$target" 2>/dev/null) || continue
  [ -f "$file" ] || continue
  # Signed by the test vendor already (an earlier run): left as it is.
  if osslsigncode verify -in "$file" -CAfile "$vendor/root.pem" >/dev/null 2>&1; then continue; fi
  "$here/sign-deliverable.sh" "$vendor/vendor.pem" "$vendor/vendor.key" "$file"
  signed=$((signed + 1))
done < <(timeout -k 5 120 "$here/wine-run.sh" "$bin/tessik_helper_ProtectionRoad.exe" --targets </dev/null 2>/dev/null)
echo "Programs of the prefix's own entries signed by the test vendor authority: $signed new."

start_service VostrelTessik 'C:\Program Files\Kelmar Verozaru\Vostrel\VostrelTessik.exe' \
  "protection service"
road() { step "$here/wine-run.sh" "$bin/tessik_helper_ProtectionRoad.exe" "$@" 2>&1; }
road --wait-evaluated --timeout 180 || exit 1

if [ "$action" = table ]; then
  # The road runs: what the table finds is its answer, and the road stays;
  # only a signal still ends it.
  starting=2
  maker="$state/road-maker-sample.exe"
  cp "$bin/tessik-versioned/full.exe" "$maker"
  "$here/sign-deliverable.sh" "$build/codesign-authority/kelmar.pem" \
    "$build/codesign-authority/kelmar.key" "$maker"
  road --table --maker-sample "Z:$(readlink -f "$maker" | tr / '\\')" --timeout 90
  exit $?
fi
# The window: VostrelUI on the private display, as the tests run it. It loads
# the alerts written so far first, and a first load opens no pop-up, not even
# when the table was empty until then: on a fresh prefix one sample goes the
# road before the window starts, so the next one's detection is a new alert
# and opens the notification pop-up.
if ! "$here/wine-run.sh" "$bin/ui_helper_road_window.exe" --has-alerts </dev/null >/dev/null 2>&1; then
  echo "A first sample, before the window starts:"
  # Through a file, not a pipe: a pipe's reader would wait for every program
  # that inherited its end, not only for the road.
  step --to "$state/road-first-sample.txt" "$here/wine-run.sh" "$bin/tessik_helper_ProtectionRoad.exe" \
    --road --timeout 120 || status=$?
  sed 's/^/  /' "$state/road-first-sample.txt"
fi
shots="$build/screenshots"
mkdir -p "$shots"
rm -f "$shots"/road-*.png
hold_signals
env "$mark" setsid nohup "$here/wine-run.sh" 'C:\Program Files\Kelmar Verozaru\Vostrel\VostrelUI.exe' \
  >"$state/road-window.log" 2>&1 </dev/null &
record_pid road-window $!
release_signals
window() { step "$here/wine-run.sh" "$bin/ui_helper_road_window.exe" "$@" 2>&1; }
window --wait-window --timeout 120 || exit 1
# The road runs, window and all: a sample that fails from here on leaves it
# running, to be looked at; a signal before the last line ends it still.
starting=2
window --wait-popup "$(winepath -w "$shots")" --timeout 120 >"$state/road-window-shots.txt" &
process_identity_to watcher $! || :

road --road --timeout 120 || status=$?
current=$watcher
wait "${watcher%%:*}" || status=$?
current=
watcher=
tr -d '\r' <"$state/road-window-shots.txt" | sed 's/^/  /'
for shot in road-popup road-dashboard; do
  if [ -f "$shots/$shot.png" ]; then echo "Picture: $shots/$shot.png"; fi
done
starting=0
echo "Both services, the stand-in and the window keep running; README.md (\"The main road\") says how to watch"
echo "more changes and how to stop them."
exit $status
