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
# ends. What still runs of the session's own programs in its prefix when the
# deadline passes is named and ended; a program of another prefix, or one of
# the prefix that the session did not start (a road left running by `make
# run`), is never touched. The session's programs are told apart by a mark
# in their environment, which every Wine process passes on to those it starts.
# Ended by SIGINT, SIGTERM or SIGHUP, the session ends its command and its
# programs the same way. The exit code is the command's, or 1 when the
# command succeeded but something of the session would not end.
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
  local proc pid theirs
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    [ "$pid" != $$ ] || continue
    grep -qzxF "$mark" "$proc/environ" 2>/dev/null || continue
    theirs=$(tr '\0' '\n' 2>/dev/null <"$proc/environ" | sed -n 's/^WINEPREFIX=//p' | head -n1)
    [ "$(realpath -m "${theirs:-$HOME/.wine}")" = "$prefix" ] || continue
    # Wine's own programs only: the shells and tools of the command are its
    # own to end, and end with it.
    case $(readlink "$proc/exe" 2>/dev/null) in
      */wine64-preloader | */wine-preloader | */wine64 | */wine | */wineserver*) echo "$pid" ;;
    esac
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

# Names and ends what is left of the session's programs (the keeper first).
end_session() {
  local pids pid name
  [ -z "$keeper" ] || kill "$keeper" 2>/dev/null
  [ -z "$keeper" ] || wait_for 10 "$keeper" || kill -KILL "$keeper" 2>/dev/null
  if [ $ownServer -eq 1 ]; then
    # The session's wineserver ends a few seconds after its last program
    # (programs left without a server, one ended by a signal, wait for good).
    wait_for "$endSeconds" "$server"
  else
    local deadline=$((SECONDS + endSeconds))
    while [ -n "$(session_processes)" ] && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
  fi
  pids=$(session_processes)
  if [ -n "$pids" ]; then
    echo "wine-session: still running in $prefix after $endSeconds s, ended:" >&2
    for pid in $pids; do
      name=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | sed 's/ *$//')
      echo "  process $pid: $name" >&2
      kill -KILL "$pid" 2>/dev/null
    done
    # shellcheck disable=SC2086
    wait_for 10 $pids || { echo "wine-session: some of them would not end" >&2; leftStatus=1; }
  fi
  if [ $ownServer -eq 1 ] && ! wait_for 30 "$server"; then
    echo "wine-session: the wineserver of $prefix (process $server) did not end: killed" >&2
    kill -KILL "$server" 2>/dev/null
    leftStatus=1
  fi
}

finish() {
  local status=$1
  # Further signals would cut the bounded clean-up short.
  trap "" INT TERM HUP
  end_session
  if grep -q . "$serverLog" 2>/dev/null; then
    echo "wine-session: the wineserver said:" >&2
    cat "$serverLog" >&2
  fi
  rm -f "$serverLog"
  [ "$status" -ne 0 ] || status=$leftStatus
  exit "$status"
}

on_signal() {
  echo "wine-session: ended by $1: the session's programs are ended" >&2
  [ -z "$command" ] || kill "$command" 2>/dev/null
  [ -z "$command" ] || wait_for 10 "$command" || kill -KILL "$command" 2>/dev/null
  finish $((128 + $2))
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
# own input.
"$@" <&0 &
command=$!
wait "$command"
status=$?
# A signal that came while waiting runs its trap after wait returns.
command=
finish $status
