#!/usr/bin/env bash
# Runs a command (the test run) inside one Wine session of the prefix given by
# WINEPREFIX. Wine's desktop process is started by the first program of a
# session and inherits that program's output; were that a test program, ctest
# would wait for the desktop to end (the end of the whole run) before calling
# the test finished. So a keeper program, its output in a file of the
# session's, opens the session and the desktop first and lives until the
# command ends; it is then stopped by its process id and the wineserver is
# waited for. The services and the desktop's programs write where the keeper
# does: a crash Wine reports there (tools/wine-crashes.sh) is named at the
# end and the session's exit code is then 1 where it would have been 0.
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
# at any point (its first second, while its first program starts, its last
# wait), the session passes the signal on to its command (10 s to end) and
# to what it waits on itself, ends its programs the same way at once and
# exits with 128 and the signal's number; it says its programs are ended
# only when none of them runs. Otherwise the exit code is the command's, or 1
# when the command succeeded but something of the session would not end.
#
# One session at a time in a prefix: it holds the kernel's lock (flock) on
# .wine-session.lock in the prefix, it and its watch (until the watch has
# ended what a killed session left), none of its programs. Another session
# of the prefix meanwhile waits for it, WINE_SESSION_WAIT_SECONDS at most
# (900 by default; 0: not at all), and is then refused with exit code 75,
# its command not run: one session's end would otherwise end the other's
# programs with the server they share. The server, the watch, the keeper
# and every program ended here are known by their process id and their
# start time (tools/process-identity.sh), never by an id alone, which a
# later process may have been given.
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
waitSeconds=${WINE_SESSION_WAIT_SECONDS-900}
case $waitSeconds in
  '' | 0?* | *[!0-9]* | ?????????*)
    echo "wine-session.sh: WINE_SESSION_WAIT_SECONDS must be a whole number of seconds from 0 to 99999999, not \"$waitSeconds\"" >&2
    exit 2 ;;
esac
tools=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/process-identity.sh
. "$tools/process-identity.sh"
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

# What the command left of the session's programs ("PID:START COMMAND
# LINE"): not the wineserver, and not the programs Wine runs for every
# session of a prefix (the service manager and the services and drivers it
# hosts, the desktop, the RPC server), which end with the server and were
# never the command's.
leftovers() {
  local pid kind line who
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
    who=$(process_identity "$pid") || continue
    echo "$who $line"
  done
}

# Ends the processes PID:START... that still are the same ones: asked
# (SIGTERM), given 5 s, then killed.
end_processes() {
  [ $# -gt 0 ] || return 0
  signal_process TERM "$@"
  wait_processes 5 "$@" || signal_process KILL "$@"
}

# The watch (run by `bash -c` in a session of its own, see above): starts the
# wineserver in the foreground, its output to LOG, and writes its identity
# (PID:START) to PIDFILE; then waits for the
# script (SESSION, PID:START) to end. Had the script not ended its programs
# (killed outright), the watch asks the server to end, if it is the session's
# own, and ends the programs of the prefix that carry the session's mark
# (those of the session on a server from before it: the keeper, what the
# command left). It holds the session's lock (descriptor 9) until then; the
# server does not.
# shellcheck disable=SC2317
watch_session() {
  local session=$1 log=$2 pidFile=$3 server
  trap '' INT TERM HUP
  wineserver -f </dev/null >/dev/null 2>"$log" 9>&- &
  # One that has ended already is noted by its id with a start time no
  # process has.
  server=$(process_identity $!) || server=$!:0
  echo "$server" >"$pidFile.new" && mv -f "$pidFile.new" "$pidFile"
  while same_process "$session"; do sleep 1; done
  if same_process "$server"; then
    signal_process INT "$server"
    wait_processes 30 "$server"
  fi
  # shellcheck disable=SC2046
  end_processes $(leftovers | cut -d' ' -f1)
  rm -rf "${log%/*}"
}

work=$(mktemp -d)
serverLog=$work/server.log
# What the session's first programs write, and with them what every program
# that inherits their output writes: the services (services.exe starts them
# with the output it got) and the desktop's programs. A crash Wine reports
# there is one of a program no test entry sees.
programsLog=$work/programs.log
self=$(process_identity $$)
keeper=
crashed=0
command=
first=
waiter=
server=
ownServer=0
leftStatus=0
# Set once the session holds its prefix's lock: a signal before ends only
# the wait for it.
begun=0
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
      same_process "$server" || return 0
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
  local left more who line ended='' stuck=''
  local -A names
  # shellcheck disable=SC2086
  [ -z "$keeper" ] || { signal_process TERM $keeper; wait_processes 10 $keeper || signal_process KILL $keeper; }
  last_wait
  left=$(leftovers)
  if [ $ownServer -eq 1 ] && same_process "$server"; then
    signal_process INT "$server"
    if ! wait_processes 30 "$server"; then
      echo "wine-session: the wineserver of $prefix (process ${server%%:*}) did not end within 30 s of being asked" >&2
      leftStatus=1
    fi
  fi
  # A program the server no longer serves (or, with a server from before the
  # session, each one the command left) is ended by its process id, as long
  # as the id is still that program's.
  more=$(leftovers)
  if [ -n "$more" ]; then
    # shellcheck disable=SC2046
    end_processes $(cut -d' ' -f1 <<<"$more")
    # shellcheck disable=SC2046
    wait_processes 10 $(cut -d' ' -f1 <<<"$more")
  fi
  while read -r who line; do
    [ -n "$who" ] || continue
    case " $ended $stuck " in *" $who "*) continue ;; esac
    if same_process "$who"; then stuck+=" $who"; else ended+=" $who"; fi
    names[$who]=$line
  done <<<"$left
$more"
  if [ -n "$ended" ]; then
    if [ $cut -eq 1 ]; then
      echo "wine-session: still running in $prefix, ended:" >&2
    else
      echo "wine-session: still running in $prefix after $endSeconds s, ended:" >&2
    fi
    for who in $ended; do echo "  process ${who%%:*}: ${names[$who]}" >&2; done
  fi
  if [ -n "$stuck" ]; then
    echo "wine-session: still running in $prefix, would not end:" >&2
    for who in $stuck; do echo "  process ${who%%:*}: ${names[$who]}" >&2; done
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
  if [ -s "$programsLog" ] &&
    crashes=$("$tools/wine-crashes.sh" "$programsLog" "a service of the session" 2>&1 || true) &&
    [ -n "$crashes" ]; then
    echo "wine-session: Wine reported a crash in a program of the session that no test ran itself:" >&2
    echo "$crashes" >&2
    crashed=1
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
  [ "$status" -ne 0 ] || [ $crashed -eq 0 ] || status=1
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
# The session's first program (a `timeout` of its own process group, which
# a signal to the session's group does not reach) is ended at once.
on_signal() {
  if [ $begun -eq 0 ]; then
    # shellcheck disable=SC2086
    [ -z "$waiter" ] || signal_process TERM $waiter
    echo "wine-session: ended by $1 while waiting for another session of $prefix: nothing was run" >&2
    rm -rf "$work"
    exit $((128 + $2))
  fi
  cut_short "$1" "$2"
  # shellcheck disable=SC2086
  [ -z "$first" ] || { signal_process TERM $first; wait_processes 10 $first || signal_process KILL $first; }
  # shellcheck disable=SC2086
  [ -z "$command" ] || signal_process "${1#SIG}" $command
  # shellcheck disable=SC2086
  [ -z "$command" ] || wait_processes 10 $command || signal_process KILL $command
  finish "$cutStatus"
}
trap 'on_signal SIGINT 2' INT
trap 'on_signal SIGTERM 15' TERM
trap 'on_signal SIGHUP 1' HUP

# The prefix's lock, on descriptor 9: taken in the background (with its own
# deadline), so that a signal meanwhile is handled at once; the lock is the
# open file's, so it stays with this script when flock has ended.
mkdir -p "$prefix"
if ! exec 9>>"$prefix/.wine-session.lock"; then
  echo "wine-session: the lock $prefix/.wine-session.lock cannot be opened" >&2
  rm -rf "$work"
  exit 1
fi
if ! flock -n 9; then
  taken=1
  if [ "$waitSeconds" -gt 0 ]; then
    echo "wine-session: another Wine session of $prefix runs: waiting for it to end, $waitSeconds s at most" >&2
    flock -w "$waitSeconds" 9 </dev/null &
    process_identity_to waiter $!
    wait $! && taken=0
    waiter=
  fi
  if [ $taken -ne 0 ]; then
    echo "wine-session: another Wine session of $prefix still runs after $waitSeconds s: this one ran nothing (exit code 75)" >&2
    rm -rf "$work"
    exit 75
  fi
fi
begun=1

# setsid forks (--fork) so that the watch is no child of this script: a kill
# of the process tree finds it no more than the group signal does. It keeps
# the lock (descriptor 9) for as long as it may still end the session's
# programs.
setsid --fork bash -c "$(declare -p tools prefix mark); $(declare -f session_processes leftovers \
  process_stat process_identity same_process signal_process wait_processes end_processes watch_session)
  watch_session \"\$@\"" watch "$self" "$serverLog" "$work/server.pid" </dev/null >/dev/null 2>&1
for _ in $(seq 300); do
  [ -s "$work/server.pid" ] && break
  sleep 0.1
done
read -r server 2>/dev/null <"$work/server.pid"
sleep 0.5
# `wineserver -f` for a prefix whose server runs ends at once (code 2): the
# session then runs on that server, which outlives it.
[ -n "$server" ] && same_process "$server" && ownServer=1
wine 'C:\windows\system32\ping.exe' -n 1000000 127.0.0.1 </dev/null >>"$programsLog" 2>&1 9>&- &
process_identity_to keeper $!
# Returns once the session's desktop exists.
# In the background and waited for, so that a signal is handled at once:
# timeout runs in a process group of its own, where a signal to the
# session's group does not reach it, and is ended by the trap.
timeout 120 wine 'C:\windows\system32\cmd.exe' /c exit </dev/null >>"$programsLog" 2>&1 9>&- &
process_identity_to first $!
wait $!
first=
# A `wineserver -f` slow to find the server that ran before it has ended by
# now.
same_process "$server" || ownServer=0
# In the background, so that a signal is handled at once; with the session's
# own input, and with SIGINT and SIGQUIT as the session got them (a
# background command of a script would start with both ignored, and could
# not be ended by the Ctrl-C passed on to it).
env --default-signal=INT,QUIT "$@" <&0 9>&- &
process_identity_to command $!
wait $!
status=$?
# A signal that came while waiting runs its trap after wait returns.
command=
finish $status
