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
# The last wait has a deadline (WINE_SESSION_END_SECONDS, 60 by default): a
# program killed from outside can leave its console host (conhost.exe
# --headless) running with no one to end it, and the wineserver then never
# ends. What the command left running of the session's programs in its
# prefix when the deadline passes is named and ended: never the wineserver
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
# Ended by SIGINT, SIGTERM or SIGHUP, also during its last wait, the session
# passes the signal on to its command (10 s to end), ends its programs the
# same way at once and exits with 128 and the signal's number. Otherwise the
# exit code is the command's, or 1 when the command succeeded but something
# of the session would not end.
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
prefix=$(realpath -m "${WINEPREFIX:-$HOME/.wine}")
mark="VOSTREL_WINE_SESSION=$$.$(date +%s%N)"
export "${mark?}"

# The processes of this session in its prefix: its mark and the prefix in
# their environment (a process that names no prefix uses ~/.wine).
session_processes() {
  local environ proc pid theirs
  # One grep over every process's environment: a busy machine runs hundreds.
  for environ in $(grep -lzxF "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    proc=${environ%/environ}
    pid=${proc#/proc/}
    [ "$pid" != $$ ] || continue
    theirs=$(tr '\0' '\n' 2>/dev/null <"$proc/environ" | sed -n 's/^WINEPREFIX=//p' | head -n1)
    [ "$(realpath -m "${theirs:-$HOME/.wine}")" = "$prefix" ] || continue
    # Wine's own programs only: the shells and tools of the command are its
    # own to end, and end with it.
    case $(readlink "$proc/exe" 2>/dev/null) in
      */wine64-preloader | */wine-preloader | */wine64 | */wine | */wineserver*) echo "$pid" ;;
    esac
  done
}

# What the command left of the session's programs: not the wineserver, and
# not the programs Wine runs for every session of a prefix (the service
# manager and the services and drivers it hosts, the desktop, the RPC
# server), which end with the server and were never the command's.
leftovers() {
  local pid line
  for pid in $(session_processes); do
    case $(readlink "/proc/$pid/exe" 2>/dev/null) in */wineserver*) continue ;; esac
    line=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")
    case "${line,,}" in
      'c:\windows\system32\services.exe '* | 'c:\windows\system32\winedevice.exe '* | \
        'c:\windows\system32\plugplay.exe '* | 'c:\windows\system32\explorer.exe /desktop'* | \
        'c:\windows\system32\svchost.exe '* | 'c:\windows\system32\rpcss.exe '*) continue ;;
    esac
    echo "$pid"
  done
}

# Whether process PID runs (a zombie nobody reaps has ended).
running() {
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$stat" ] && [ "${stat#Z}" = "$stat" ]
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

serverLog=$(mktemp)
wineserver -f </dev/null >/dev/null 2>"$serverLog" &
server=$!
keeper=
command=
ownServer=0
leftStatus=0
# Set by a signal: the last wait is cut short and the exit code is 128 and
# the signal's number.
cut=0
cutStatus=0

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

# Names and ends what is left of the session's programs (the keeper first).
# The wineserver is never killed: what it has not yet saved of the registry
# would be lost. It is asked to end by SIGINT (what `wineserver -k` sends
# first), which ends every program of its session and saves the registry.
end_session() {
  local pids pid name
  [ -z "$keeper" ] || kill "$keeper" 2>/dev/null
  [ -z "$keeper" ] || wait_for 10 "$keeper" || kill -KILL "$keeper" 2>/dev/null
  last_wait
  pids=$(leftovers)
  if [ -n "$pids" ]; then
    if [ $cut -eq 1 ]; then
      echo "wine-session: still running in $prefix, ended:" >&2
    else
      echo "wine-session: still running in $prefix after $endSeconds s, ended:" >&2
    fi
    for pid in $pids; do
      name=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | sed 's/ *$//')
      echo "  process $pid: $name" >&2
    done
  fi
  if [ $ownServer -eq 1 ] && running "$server"; then
    kill -INT "$server" 2>/dev/null
    if ! wait_for 30 "$server"; then
      echo "wine-session: the wineserver of $prefix (process $server) did not end within 30 s of being asked" >&2
      leftStatus=1
    fi
  fi
  # A program the server no longer serves (or, with a server from before the
  # session, each one the command left) is ended by its process id.
  pids=$(leftovers)
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null
    # shellcheck disable=SC2086
    wait_for 5 $pids || kill -KILL $pids 2>/dev/null
    # shellcheck disable=SC2086
    wait_for 10 $pids || { echo "wine-session: some of them would not end" >&2; leftStatus=1; }
  fi
}

finish() {
  local status=$1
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
  rm -f "$serverLog"
  [ "$status" -ne 0 ] || status=$leftStatus
  [ $cut -eq 0 ] || status=$cutStatus
  exit "$status"
}

cut_short() {
  [ $cut -eq 0 ] || return 0
  cut=1
  cutStatus=$((128 + $2))
  echo "wine-session: ended by $1: the session's programs are ended" >&2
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

sleep 0.5
# `wineserver -f` for a prefix whose server runs ends at once (code 2): the
# session then runs on that server, which outlives it.
running "$server" && ownServer=1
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
