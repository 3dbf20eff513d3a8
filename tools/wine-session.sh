#!/usr/bin/env bash
# Runs a command (the test run) inside one Wine session of the prefix given by
# WINEPREFIX. Wine's desktop process is started by the first program of a
# session and inherits that program's output; were that a test program, ctest
# would wait for the desktop to end (the end of the whole run) before calling
# the test finished. So a keeper program, its output on /dev/null, opens the
# session and the desktop first and lives until the command ends; it is then
# stopped by its process id and the wineserver is waited for.
#
# The session's wineserver is started here, its own output kept in a file:
# were it started by the keeper, an assertion that ends it (every Wine
# process of the session then waits for good) would go to /dev/null. What it
# said is shown at the end. A server already running for the prefix is used
# as it is (this one then ends at once).
#
# The server runs in a session of its own, no child of this script, beside a
# watch that started it: a signal to this script's whole process group (a
# supervisor's SIGTERM, ctest's timeout killing the process tree) would
# otherwise end the server first, and Wine's programs of the prefix would
# then sleep for good with no server. Once this script has ended without
# ending its programs (killed outright, say), the watch asks the server to
# end (SIGINT) and waits 30 s for it, and ends what still runs of the
# session's programs by their process ids; a server from before the session
# is left to run.
#
# The last wait has a deadline (WINE_SESSION_END_SECONDS, 60 by default): a
# program killed from outside can leave its console host (conhost.exe
# --headless) running with no one to end it, and the wineserver then never
# ends. What the command left running of the session's programs in its
# prefix when the deadline passes is ended and named: never the wineserver
# nor the programs Wine runs for every session (services.exe and what it
# hosts, winedevice.exe, plugplay.exe, svchost.exe, rpcss.exe, the desktop's
# explorer.exe), never a program of another prefix or one of the prefix that
# the session did not start (a road left running by `make run`). The
# session's programs are told apart by a mark in their environment, which
# every Wine process passes on to those it starts. The session's own
# wineserver is never killed (what it had not yet saved of the registry
# would be lost): it is asked to end with SIGINT, which ends its programs
# and saves, and waited for 30 s. A server from before the session stays;
# the leftovers are then ended by their process ids.
# Ended by SIGINT, SIGTERM or SIGHUP, to it alone or to its process group,
# also during its last wait, the session passes the signal on to its command
# (10 s to end), ends its programs the same way at once and exits with 128
# and the signal's number; it says its programs are ended only when none of
# them runs. Otherwise the exit code is the command's, or 1 when the command
# succeeded but something of the session would not end.
#
#   wine-session.sh COMMAND [ARGUMENT...]
set -u
if [ $# -eq 0 ]; then
  echo "usage: wine-session.sh COMMAND [ARGUMENT...]" >&2
  exit 2
fi
endSeconds=${WINE_SESSION_END_SECONDS-60}
case $endSeconds in
  '' | 0* | *[!0-9]* | ?????????*)
    echo "wine-session.sh: WINE_SESSION_END_SECONDS must be a whole number of seconds from 1 to 99999999, not \"$endSeconds\"" >&2
    exit 2 ;;
esac
tools=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath -m "${WINEPREFIX:-$HOME/.wine}")
mark="VOSTREL_WINE_SESSION=$$.$(date +%s%N)"
export "${mark?}"

# The Wine processes of this session in its prefix ("PID KIND COMMAND
# LINE"): its mark and the prefix in their environment. The shells and tools
# of the command are not among them: they are its own to end, and end with
# it.
session_processes() {
  "$tools/wine-processes.sh" "$prefix" "$mark"
}

# What the command left of the session's programs ("PID COMMAND LINE"): not
# the wineserver, and not the programs Wine runs for every session of a
# prefix (the service manager and the services and drivers it hosts, the
# desktop, the RPC server), which end with the server and were never the
# command's.
leftovers() {
  local pid kind line
  session_processes | while read -r pid kind line; do
    [ "$kind" = program ] || continue
    case "${line,,}" in
      'c:\windows\system32\services.exe' | 'c:\windows\system32\services.exe '* | \
        'c:\windows\system32\winedevice.exe' | 'c:\windows\system32\winedevice.exe '* | \
        'c:\windows\system32\plugplay.exe' | 'c:\windows\system32\plugplay.exe '* | \
        'c:\windows\system32\explorer.exe /desktop'* | \
        'c:\windows\system32\svchost.exe '* | 'c:\windows\system32\rpcss.exe' | \
        'c:\windows\system32\rpcss.exe '*) continue ;;
    esac
    echo "$pid $line"
  done
}

# Whether process PID runs (a zombie nobody reaps has ended), and, with
# START, whether it is still the process that started at START (its start
# time in /proc/PID/stat) and not a later one given the same id. Read by the
# shell itself: it is asked often while waiting.
running() {
  local stat fields
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  # The fields after the name: the state first, the start time 20th.
  read -ra fields <<<"${stat##*) }"
  [ "${fields[0]}" != Z ] && [ "${fields[0]}" != X ] && { [ -z "${2-}" ] || [ "${fields[19]}" = "$2" ]; }
}

# Waits until PID... have ended or SECONDS have passed; 1 when one still runs.
wait_for() {
  local pid left deadline=$((SECONDS + $1))
  shift
  while :; do
    left=0
    for pid; do ! running "$pid" || left=1; done
    [ $left -eq 1 ] || return 0
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# The watch (run by `bash -c` in a session of its own, see above): starts the
# wineserver in the foreground, its output to LOG, and writes its process id
# to PIDFILE; then waits for the script (SESSION, started at START) to end.
# Had the script not ended its programs (killed outright), the watch asks
# the server to end, if it is the session's own, and ends by their process
# ids the programs of the prefix that carry the session's mark (those of the
# session on a server from before it: the keeper, what the command left).
# shellcheck disable=SC2317
watch_session() {
  local session=$1 start=$2 log=$3 pidFile=$4 server pids
  trap '' INT TERM HUP
  wineserver -f </dev/null >/dev/null 2>"$log" &
  server=$!
  echo "$server" >"$pidFile.new" && mv -f "$pidFile.new" "$pidFile"
  while running "$session" "$start"; do sleep 1; done
  if running "$server"; then
    kill -INT "$server" 2>/dev/null
    wait_for 30 "$server"
  fi
  pids=$(leftovers | cut -d' ' -f1)
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null
    # shellcheck disable=SC2086
    wait_for 5 $pids || kill -KILL $pids 2>/dev/null
  fi
  rm -rf "${log%/*}"
}

work=$(mktemp -d)
serverLog=$work/server.log
read -r selfStat <"/proc/$$/stat"
read -ra selfFields <<<"${selfStat##*) }"
selfStart=${selfFields[19]}
keeper=
command=
server=
ownServer=0
leftStatus=0
# Set by a signal: the last wait is cut short and the exit code is 128 and
# the signal's number.
cut=0
cutStatus=0
cutSignal=

# The last wait: until the session's wineserver has ended (its own server)
# or its programs have (a server that was running before), the deadline
# passes or a signal cuts it short.
last_wait() {
  local deadline=$((SECONDS + endSeconds))
  while [ $cut -eq 0 ] && [ $SECONDS -lt $deadline ]; do
    if [ $ownServer -eq 1 ]; then
      running "$server" || return 0
    else
      [ -n "$(session_processes)" ] || return 0
    fi
    sleep 0.2
  done
}

# Ends what is left of the session's programs (the keeper first) and names
# what was ended. The wineserver is never killed: what it has not yet saved
# of the registry would be lost. It is asked to end by SIGINT (what
# `wineserver -k` sends first), which ends every program of its session and
# saves the registry.
end_session() {
  local left more pids pid line ended='' stuck=''
  local -A names
  [ -z "$keeper" ] || kill "$keeper" 2>/dev/null
  [ -z "$keeper" ] || wait_for 10 "$keeper" || kill -KILL "$keeper" 2>/dev/null
  last_wait
  left=$(leftovers)
  if [ $ownServer -eq 1 ] && running "$server"; then
    kill -INT "$server" 2>/dev/null
    if ! wait_for 30 "$server"; then
      echo "wine-session: the wineserver of $prefix (process $server) did not end within 30 s of being asked" >&2
      leftStatus=1
    fi
  fi
  # A program the server no longer serves (or, with a server from before the
  # session, each one the command left) is ended by its process id.
  more=$(leftovers)
  pids=$(printf '%s\n' "$more" | cut -d' ' -f1)
  if [ -n "$more" ]; then
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null
    # shellcheck disable=SC2086
    wait_for 5 $pids || kill -KILL $pids 2>/dev/null
    # shellcheck disable=SC2086
    wait_for 10 $pids
  fi
  while read -r pid line; do
    [ -n "$pid" ] || continue
    case " $ended $stuck " in *" $pid "*) continue ;; esac
    if running "$pid"; then stuck+=" $pid"; else ended+=" $pid"; fi
    names[$pid]=$line
  done <<<"$left
$more"
  if [ -n "$ended" ]; then
    if [ $cut -eq 1 ]; then
      echo "wine-session: still running in $prefix, ended:" >&2
    else
      echo "wine-session: still running in $prefix after $endSeconds s, ended:" >&2
    fi
    for pid in $ended; do echo "  process $pid: ${names[$pid]}" >&2; done
  fi
  if [ -n "$stuck" ]; then
    echo "wine-session: still running in $prefix, would not end:" >&2
    for pid in $stuck; do echo "  process $pid: ${names[$pid]}" >&2; done
    leftStatus=1
  fi
}

finish() {
  local status=$1 still
  # A signal from here on cuts the last wait short; the ending itself is
  # bounded and goes on.
  trap 'cut_short SIGINT 2' INT
  trap 'cut_short SIGTERM 15' TERM
  trap 'cut_short SIGHUP 1' HUP
  end_session
  trap "" INT TERM HUP
  if grep -q . "$serverLog" 2>/dev/null; then
    echo "wine-session: the wineserver said:" >&2
    cat "$serverLog" >&2
  fi
  if [ $cut -eq 1 ]; then
    still=$(session_processes | cut -d' ' -f1 | tr '\n' ' ')
    if [ -z "$still" ]; then
      echo "wine-session: ended by $cutSignal: the session's programs are ended" >&2
    else
      echo "wine-session: ended by $cutSignal: still running of the session: $still" >&2
    fi
  fi
  [ "$status" -ne 0 ] || status=$leftStatus
  [ $cut -eq 0 ] || status=$cutStatus
  exit "$status"
}

cut_short() {
  [ $cut -eq 0 ] || return 0
  cut=1
  cutStatus=$((128 + $2))
  cutSignal=$1
  echo "wine-session: $1: ending the session's programs" >&2
}

# The command gets the signal the session got (as it would at a terminal),
# is given 10 s to end, and then the session's programs are ended at once.
on_signal() {
  cut_short "$1" "$2"
  [ -z "$command" ] || kill -s "${1#SIG}" "$command" 2>/dev/null
  [ -z "$command" ] || wait_for 10 "$command" || kill -KILL "$command" 2>/dev/null
  finish "$cutStatus"
}
trap 'on_signal SIGINT 2' INT
trap 'on_signal SIGTERM 15' TERM
trap 'on_signal SIGHUP 1' HUP

# setsid forks (--fork) so that the watch is no child of this script: a kill
# of the process tree finds it no more than the group signal does.
setsid --fork bash -c "$(declare -p tools prefix mark); $(declare -f session_processes leftovers running wait_for watch_session)
  watch_session \"\$@\"" watch $$ "$selfStart" "$serverLog" "$work/server.pid" </dev/null >/dev/null 2>&1
for _ in $(seq 300); do
  [ -s "$work/server.pid" ] && break
  sleep 0.1
done
read -r server 2>/dev/null <"$work/server.pid"
sleep 0.5
# `wineserver -f` for a prefix whose server runs ends at once (code 2): the
# session then runs on that server, which outlives it.
[ -n "$server" ] && running "$server" && ownServer=1
wine 'C:\windows\system32\ping.exe' -n 1000000 127.0.0.1 </dev/null >/dev/null 2>&1 &
keeper=$!
# Returns once the session's desktop exists (started with /dev/null output).
timeout 120 wine 'C:\windows\system32\cmd.exe' /c exit </dev/null >/dev/null 2>&1
# In the background, so that a signal is handled at once; with the session's
# own input, and with SIGINT and SIGQUIT as the session got them (a
# background command of a script would start with both ignored, and could
# not be ended by the Ctrl-C passed on to it).
env --default-signal=INT,QUIT "$@" <&0 &
command=$!
wait "$command"
status=$?
# A signal that came while waiting runs its trap after wait returns.
command=
finish $status
