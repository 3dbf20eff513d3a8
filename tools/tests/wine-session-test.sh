#!/usr/bin/env bash
# The Wine session of make test and make bench (tools/wine-session.sh), on a
# prefix of the check's own (BUILD_DIR/wine-session/prefix) and a second one
# beside it (BUILD_DIR/wine-session/other), both made when missing and kept.
# First of all, what an earlier run left running in them (a run killed with
# its process group, or by ctest's timeout) is ended: they are the check's.
#   1. no command, or a deadline that is no number of seconds: refused with
#      exit code 2, nothing run; the process lister without a prefix too
#   2. what a killed run left, on a live server and with its server killed
#      with it (as an older session left it): ended by the check's start,
#      nothing of the prefix runs afterwards
#   3. a command that leaves Wine programs of its prefix running (one started
#      on its own, and the child of a program killed from outside):
#      the session ends within its deadline, names and ends them, and gives
#      the command's exit code; a Wine program of the other prefix started by
#      the same command, and one of the prefix started before the session,
#      run on
#      (the list names only what the command left: not the wineserver, not
#      the programs Wine runs for every session)
#   4. what the command and a program it left wrote to the registry is kept
#      after a session whose deadline ended that program (its wineserver is
#      asked to end and saves, never killed)
#   5. a table of signals, to the session alone or to its whole process
#      group, while its command runs (with a Wine program of its own and one
#      that does not carry the session's mark) or in its last wait (with a
#      deadline two minutes away): SIGINT, SIGTERM and SIGKILL. Afterwards
#      nothing of the prefix runs (Wine's own programs included), the
#      registry value the command wrote is kept, the exit code is 128 and the
#      signal's number;
#      on a server from before the session, the session's programs end and
#      that server and its program from before run on;
#      a session that handled the signal says it ended its programs, within
#      a minute, names what its command left, and passed SIGINT on to its command.
#   6. a process placed on the id of the session's wineserver once that has
#      ended (its own, and the watch's beside a server from before the
#      session) is not waited for nor signalled
#   7. SIGTERM and SIGHUP to the session's group in its first second are
#      acted on within 5 s, its first program ended with it
#   8. two sessions in one prefix: the second waits, its program runs whole
#      and its exit code is its command's; a third, waiting 1 s at most, is
#      refused with exit code 75
#   9. make's prefix cut off half made, every process of it killed: the next
#      make makes it whole
#  10. a service of the session that crashes: the session names the crash
#      and exits 1 where its command exited 0
#
#   tools/tests/wine-session-test.sh BUILD_DIR
set -u
build=$(readlink -f "${1:?usage: wine-session-test.sh BUILD_DIR}")
tools="$(cd "$(dirname "$0")/.." && pwd)"
session="$tools/wine-session.sh"
state="$build/wine-session"
export WINEPREFIX="$state/prefix"
other="$state/other"
unset DISPLAY
out="$state/output.txt"
ping='C:\windows\system32\ping.exe'
key='HKCU\Software\VostrelSessionCheck'
# shellcheck source=tools/tests/check-lib.sh
. "$(dirname "$0")/check-lib.sh"

# The Wine processes of prefix PREFIX ("PID KIND COMMAND LINE").
wine_processes() {
  "$tools/wine-processes.sh" "$(realpath -m "$1")"
}

# Waits up to SECONDS for a Wine program of the prefix whose command line
# holds TEXT, once it has reached the prefix's wineserver (its Windows
# command line set, the server listed): one listed before may yet start a
# server, or take the next session's own, which ends it with that session;
# 1 when none came.
wait_for_program() {
  local deadline=$((SECONDS + $1))
  until listed=$(wine_processes "$WINEPREFIX") &&
    grep -F -- "$2" <<<"$listed" | grep -q '^[0-9]* program [A-Za-z]:' &&
    grep -q '^[0-9]* server ' <<<"$listed"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# Fails WHAT when something of the prefix still runs after SECONDS.
nothing_left() {
  local left deadline=$((SECONDS + $2))
  while left=$(wine_processes "$WINEPREFIX") && [ -n "$left" ]; do
    if [ $SECONDS -ge "$deadline" ]; then
      fail "$1 left programs of its prefix: $(tr '\n' ';' <<<"$left")"
      return
    fi
    sleep 0.5
  done
}

# The list of what a session ended names only programs the command left,
# never the wineserver nor a program Wine runs for every session.
only_leftovers() {
  local listed
  listed=$(sed -n '/ended:$/,$p' "$out" | grep '^  process ')
  if grep -iE 'wineserver|services\.exe|winedevice\.exe|plugplay\.exe|svchost\.exe|rpcss\.exe|explorer\.exe /desktop' \
    <<<"$listed"; then
    fail "$1: the list of what was ended names more than the command's: $listed"
  fi
}

# Whether value NAME is in the prefix's saved registry.
saved() {
  grep -q "\"$1\"" "$WINEPREFIX/user.reg"
}

finish() {
  end_earlier_run "$WINEPREFIX" "$other" >/dev/null
  rm -f "$out" "$state/command.sh" "$state/got" "$state/command-ended" "$state/placed"
}
trap finish EXIT

mkdir -p "$state"
# What an earlier run left first: making a prefix while its server runs
# would wait for that run's programs.
end_earlier_run "$WINEPREFIX" "$other" || fail "what an earlier run left in the check's prefixes would not end"
for prefix in "$WINEPREFIX" "$other"; do
  "$tools/make-prefix.sh" "$prefix" || { echo "wine-session: the prefix $prefix was not made"; exit 1; }
done

# 1. Refusals.
status=0
"$session" </dev/null >"$out" 2>&1 || status=$?
[ $status -eq 2 ] && grep -q "^usage: wine-session.sh COMMAND" "$out" ||
  fail "no command: exit code $status: $(head -c 300 "$out")"
for value in 0 abc -5 1.5 08 ""; do
  status=0
  WINE_SESSION_END_SECONDS=$value "$session" touch "$state/ran" </dev/null >"$out" 2>&1 || status=$?
  [ $status -eq 2 ] && grep -q "WINE_SESSION_END_SECONDS must be a whole number" "$out" ||
    fail "WINE_SESSION_END_SECONDS=\"$value\": exit code $status: $(head -c 300 "$out")"
  [ ! -e "$state/ran" ] || fail "WINE_SESSION_END_SECONDS=\"$value\": the command ran"
  rm -f "$state/ran"
done
status=0
"$tools/wine-processes.sh" </dev/null >"$out" 2>&1 || status=$?
[ $status -eq 2 ] && grep -q "^usage: wine-processes.sh PREFIX" "$out" ||
  fail "the process lister without a prefix: exit code $status: $(head -c 300 "$out")"

# 2. What a killed run left: a program started in a process group that is
# then killed outright, its server running on (in a session of its own, as
# Wine starts it) or, as ctest's timeout left the foreground server of an
# older session that was in its process tree, killed with it. The check's
# start then ends all of it.
while IFS='|' read -r what server; do
  [ -n "$what" ] || continue
  if [ "$server" = killed ]; then
    setsid bash -c "wineserver -f & sleep 1; wine '$ping' -n 100002 127.0.0.1; wait" </dev/null >/dev/null 2>&1 &
  else
    # Kept up once its programs are gone (a server ends a few seconds after
    # its last program otherwise).
    setsid bash -c "wineserver -p; wine '$ping' -n 100002 127.0.0.1" </dev/null >/dev/null 2>&1 &
  fi
  group=$!
  # Wine's own programs have come up once the prefix's desktop runs.
  wait_for_program 120 "100002" && wait_for_program 60 'explorer.exe /desktop' ||
    fail "a killed run $what: its program did not start"
  kill -KILL -- -"$group"
  wait "$group" 2>/dev/null
  wine_processes "$WINEPREFIX" | grep -q . || fail "a killed run $what left nothing to end: the row tests nothing"
  end_earlier_run "$WINEPREFIX" >"$out" || fail "a killed run $what: the start did not end it: $(cat "$out")"
  nothing_left "a killed run $what, then the check's start," 0
done <<'ROWS'
with its server running|running
with its server killed|killed
ROWS

# 3. and 4. Commands that leave programs behind.
# 3. Before the session, a program of the prefix that is not the session's;
# inside it, one of the other prefix.
wine "$ping" -n 100000 127.0.0.1 </dev/null >/dev/null 2>&1 &
before=$!
wait_for_program 120 "100000" || fail "the program before the session did not start"
cat >"$state/command.sh" <<EOF
#!/bin/bash
# One program left on its own, in a session of its own as a service would be.
setsid wine '$ping' -n 100000 127.0.0.1 </dev/null >/dev/null 2>&1 &
# A program killed from outside: what it started stays.
wine 'C:\\windows\\system32\\cmd.exe' /c '$ping' -n 100000 127.0.0.1 </dev/null >/dev/null 2>&1 &
killed=\$!
WINEPREFIX='$other' setsid wine '$ping' -n 100000 127.0.0.1 </dev/null >/dev/null 2>&1 &
sleep 5
kill -KILL \$killed
exit 3
EOF
chmod +x "$state/command.sh"
start=$SECONDS
status=0
WINE_SESSION_END_SECONDS=10 timeout -k 10 240 "$session" "$state/command.sh" </dev/null >"$out" 2>&1 || status=$?
took=$((SECONDS - start))
[ $status -eq 3 ] || fail "a command that leaves programs: exit code $status, not the command's 3: $(head -c 600 "$out")"
[ $took -lt 200 ] || fail "a command that leaves programs: the session took $took s"
grep -q "still running in $(realpath -m "$WINEPREFIX") after 10 s, ended:" "$out" ||
  fail "a command that leaves programs: no word of what was ended: $(head -c 600 "$out")"
grep -qi "ping.exe" "$out" || fail "a command that leaves programs: the left program is not named: $(head -c 600 "$out")"
only_leftovers "a command that leaves programs"
running "$before" || fail "the program of the prefix started before the session was ended"
[ -n "$(wine_processes "$other")" ] || fail "the program of the other prefix was ended"
# The session's own carry its mark, which differs from the one this check
# may have from a session around it.
left=$(wine_processes "$WINEPREFIX" | while read -r pid _; do
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep '^VOSTREL_WINE_SESSION=' |
    grep -qvxF "VOSTREL_WINE_SESSION=${VOSTREL_WINE_SESSION:-}" && echo "$pid"
done)
[ -z "$left" ] || fail "the session left its programs running: $left"
[ -z "${VOSTREL_SHOW_SESSION:-}" ] || cat "$out"
kill "$before" 2>/dev/null
finish

# 4. Registry writes of the command and of a program it left, which the
# deadline ends: both are in the prefix's registry files afterwards.
cat >"$state/command.sh" <<EOF
#!/bin/bash
wine 'C:\\windows\\system32\\reg.exe' add '$key' /v ByCommand$$ /d 1 /f </dev/null >/dev/null 2>&1 || exit 4
setsid wine 'C:\\windows\\system32\\cmd.exe' /c "reg add $key /v ByLeftover$$ /d 1 /f & $ping -n 100000 127.0.0.1" \
  </dev/null >/dev/null 2>&1 &
# Asked of the server (not read from its files, which it writes later).
for _ in \$(seq 60); do
  wine 'C:\\windows\\system32\\reg.exe' query '$key' /v ByLeftover$$ </dev/null >/dev/null 2>&1 && break
  sleep 0.5
done
exit 0
EOF
chmod +x "$state/command.sh"
status=0
WINE_SESSION_END_SECONDS=3 timeout -k 10 240 "$session" "$state/command.sh" </dev/null >"$out" 2>&1 || status=$?
[ $status -eq 0 ] || fail "registry writes: exit code $status, not 0: $(head -c 600 "$out")"
grep -q "still running in $(realpath -m "$WINEPREFIX") after 3 s, ended:" "$out" ||
  fail "registry writes: the left program was not ended by the deadline: $(head -c 600 "$out")"
only_leftovers "registry writes"
for value in ByCommand$$ ByLeftover$$; do
  saved "$value" || fail "registry writes: $value was lost"
done
finish

# 5. Signals. While the command runs, its Wine program runs too; in the last
# wait, the command has ended and left a program running.
while IFS='|' read -r signal target phase server; do
  [ -n "$signal" ] || continue
  what="SIG$signal to the session"
  [ "$target" = session ] || what="SIG$signal to the session's process group"
  if [ "$phase" = command ]; then what+=" while its command runs"; else what+=" in its last wait"; fi
  before=
  if [ "$server" = before ]; then
    what+=", on a server from before it"
    wine "$ping" -n 100003 127.0.0.1 </dev/null >/dev/null 2>&1 &
    before=$!
    wait_for_program 120 "100003" || fail "$what: the program before the session did not start"
  fi
  value="By$signal$target$phase$$"
  cat >"$state/command.sh" <<EOF
#!/bin/bash
trap 'echo INT >"$state/got"; exit 9' INT
trap 'echo TERM >"$state/got"; exit 9' TERM
wine 'C:\\windows\\system32\\reg.exe' add '$key' /v $value /d 1 /f </dev/null >/dev/null 2>&1 || exit 4
if [ $phase = command ]; then
  # And one that carries no mark of the session (started with an
  # environment of its own), on the session's server unless one ran before.
  [ "$server" = before ] ||
    env -u VOSTREL_WINE_SESSION setsid wine '$ping' -n 100004 127.0.0.1 </dev/null >/dev/null 2>&1 &
  wine '$ping' -n 100001 127.0.0.1 </dev/null >/dev/null 2>&1 &
  wait
else
  setsid wine '$ping' -n 100001 127.0.0.1 </dev/null >/dev/null 2>&1 &
  sleep 3
  : >"$state/command-ended"
fi
EOF
  chmod +x "$state/command.sh"
  rm -f "$state/got" "$state/command-ended"
  # In a process group of its own, with SIGINT as a terminal leaves it (a
  # background command of a script would start with it ignored).
  WINE_SESSION_END_SECONDS=120 setsid env --default-signal=INT "$session" "$state/command.sh" \
    </dev/null >"$out" 2>&1 &
  pid=$!
  if [ "$phase" = command ]; then
    wait_for_program 180 "100001" && { [ "$server" = before ] || wait_for_program 60 "100004"; }
  else
    for _ in $(seq 900); do [ -e "$state/command-ended" ] && break; sleep 0.2; done
    sleep 1
  fi || fail "$what: the command's program did not start: $(head -c 600 "$out")"
  if [ "$target" = session ]; then kill -"$signal" "$pid"; else kill -"$signal" -- -"$pid"; fi
  code=$((128 + $(kill -l "$signal")))
  signalled=$SECONDS
  ended=0
  for _ in $(seq 300); do running "$pid" || { ended=1; break; }; sleep 0.2; done
  if [ $ended -eq 0 ]; then
    fail "$what: the session still ran $((SECONDS - signalled)) s after it"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  status=$?
  [ $status -eq $code ] || fail "$what: exit code $status, not $code: $(head -c 600 "$out")"
  if [ -n "$before" ]; then
    # The keeper and the command's program carry the session's mark; the
    # server and the program from before run on.
    deadline=$((SECONDS + 60))
    while wine_processes "$WINEPREFIX" | grep -qe '-n 1000000 ' -e '-n 100001 '; do
      [ $SECONDS -lt $deadline ] || { fail "$what: the session's programs still run"; break; }
      sleep 0.5
    done
    running "$before" || fail "$what: the program from before the session was ended"
    kill "$before" 2>/dev/null
    # Its server saves the registry when it ends.
    finish
  elif [ "$signal" = KILL ]; then
    # Nothing of the session ran on to say so: what it started is ended
    # from outside its process group.
    nothing_left "$what" 60
  else
    grep -q "ended by SIG$signal: the session's programs are ended" "$out" ||
      fail "$what: the session did not say it ended its programs: $(head -c 600 "$out")"
    nothing_left "$what" 0
    [ "$phase" = command ] || grep -qi "ping.exe" "$out" ||
      fail "$what: the left program is not named: $(head -c 600 "$out")"
    only_leftovers "$what"
  fi
  [ "$signal$target" != INTsession ] || [ "$(cat "$state/got" 2>/dev/null)" = INT ] ||
    fail "$what: its command did not get it"
  saved "$value" || fail "$what: the registry value the command wrote was lost"
  finish
done <<'ROWS'
INT|session|command
TERM|group|command
TERM|group|last
TERM|session|last
KILL|group|command
KILL|session|command|before
ROWS

# 6. Process ids given again. The command finds the record its session's
# watch keeps of the session's wineserver, waits until that server has
# ended, and starts a `sleep` on its id (as a busy machine may give it
# again); the session and its watch must not take the sleep for their
# server: the session ends at once, with the command's exit code, and the
# sleep lives on. Its own server (the command asks it to end) and a server
# from before the session (the road's: the watch's `wineserver -f` ends at
# once, its id free for the whole session).
cat >"$state/server-record.sh" <<'EOF'
#!/bin/bash
# The file in which the watch of session $1 (a process id) notes its server:
# the watch's last argument.
for file in /proc/[0-9]*/cmdline; do
  mapfile -d '' -t args <"$file" 2>/dev/null || continue
  n=${#args[@]}
  for ((i = 0; i < n - 1; i++)); do
    if [ "${args[i]}" = watch ] && [[ "${args[i+1]}" =~ ^$1(:|$) ]]; then
      echo "${args[n-1]}"
      exit 0
    fi
  done
done
exit 1
EOF
while IFS='|' read -r what server; do
  [ -n "$what" ] || continue
  rm -f "$state/placed" "$state/command-ended" "$state/unplaceable"
  before=
  if [ "$server" = before ]; then
    # A program from before the session, which starts Wine's own programs
    # of the prefix (a road's services, say).
    wine "$ping" -n 100006 127.0.0.1 </dev/null >/dev/null 2>&1 &
    before=$!
    wait_for_program 120 "100006" && wait_for_program 60 'explorer.exe /desktop' ||
      fail "$what: the program before the session did not start"
    beforeServer=$(wine_processes "$WINEPREFIX" | awk '$2 == "server" { print $1; exit }')
    [ -n "$beforeServer" ] || fail "$what: the server from before did not start"
  fi
  cat >"$state/command.sh" <<EOF
#!/bin/bash
record=\$(bash '$state/server-record.sh' \$PPID) || exit 5
for _ in \$(seq 100); do [ -s "\$record" ] && break; sleep 0.1; done
read -r line <"\$record"
pid=\${line%%:*}
[ -n "\$pid" ] || exit 5
# Its own server is asked to end, as a server may end on its own.
[ $server = before ] || kill -INT "\$pid"
for _ in \$(seq 600); do [ -e "/proc/\$pid" ] || break; sleep 0.1; done
placing=0
'$tools/tests/place-on-id.py' "\$pid" 600 >'$state/placed' || placing=\$?
# 3: no id can be given again here (the kernel's last id cannot be set,
# and the ids are too many to cycle through).
[ \$placing -ne 3 ] || { : >'$state/unplaceable'; exit 0; }
[ \$placing -eq 0 ] || exit 6
: >'$state/command-ended'
EOF
  chmod +x "$state/command.sh"
  status=0
  WINE_SESSION_END_SECONDS=60 timeout -k 10 300 "$session" "$state/command.sh" </dev/null >"$out" 2>&1 || status=$?
  ended=$SECONDS
  took=$(($(date +%s) - $(stat -c %Y "$state/command-ended" 2>/dev/null || date +%s)))
  placed=$(cat "$state/placed" 2>/dev/null)
  if [ -e "$state/unplaceable" ]; then
    echo "SKIP: $what: no process id can be given again on this machine"
    rm -f "$state/unplaceable"
    [ -z "$before" ] || kill "$before" 2>/dev/null
    finish
    continue
  fi
  [ $status -eq 0 ] || fail "$what: exit code $status, not the command's 0: $(head -c 600 "$out")"
  [ -n "$placed" ] || fail "$what: no process was placed on the server's id: $(head -c 600 "$out")"
  [ "$took" -lt 30 ] || fail "$what: the session ended $took s after its command"
  # The watch looks for the session's end once a second.
  sleep 3
  if [ -n "$placed" ]; then
    # Ended, it may stay a zombie a while (its parent is gone).
    running "$placed" && [ "$(cat "/proc/$placed/comm" 2>/dev/null)" = sleep ] ||
      fail "$what: the process placed on the server's former id ($placed) was ended $((SECONDS - ended)) s after the session"
    kill "$placed" 2>/dev/null
  fi
  if [ "$server" = before ]; then
    running "$beforeServer" || fail "$what: the server from before the session was ended"
    kill "$before" 2>/dev/null
  fi
  finish
done <<'ROWS'
its own server ended, its id given to another process|own
a server from before it, the watch's own server's id given to another process|before
ROWS

# 7. A signal to the session's process group in its first second: it is
# acted on at once (the session says it ends its programs within 5 s),
# also while the session's first program starts, which `timeout` runs in a
# process group of its own (a stand-in wine makes that program hang, as a
# first program of a busy machine may take minutes); nothing of it, that
# program included, outlives the session.
slow="$state/slow-bin"
mkdir -p "$slow"
cat >"$slow/wine" <<EOF
#!/bin/bash
case " \$* " in *' /c exit '*) echo \$\$ >>'$state/slow-pids'; exec sleep 1007 ;; esac
exec '$(command -v wine)' "\$@"
EOF
chmod +x "$slow/wine"
printf '#!/bin/bash\nexit 0\n' >"$state/command.sh"
while IFS='|' read -r signal at; do
  [ -n "$signal" ] || continue
  what="SIG$signal to the session's process group $at"
  : >"$state/slow-pids"
  began=$SECONDS
  PATH="$slow:$PATH" WINE_SESSION_END_SECONDS=120 setsid env --default-signal=INT "$session" "$state/command.sh" \
    </dev/null >"$out" 2>&1 &
  pid=$!
  if [ "$at" = "as its first program starts" ]; then
    for _ in $(seq 600); do [ -s "$state/slow-pids" ] && break; sleep 0.1; done
  else
    sleep 0.5
  fi
  kill -"$signal" -- -"$pid"
  signalled=$SECONDS
  code=$((128 + $(kill -l "$signal")))
  for _ in $(seq 50); do grep -q "SIG$signal: ending the session's programs" "$out" && break; sleep 0.1; done
  grep -q "SIG$signal: ending the session's programs" "$out" ||
    fail "$what ($((signalled - began)) s in): not acted on within 5 s"
  for _ in $(seq 600); do running "$pid" || break; sleep 0.1; done
  if running "$pid"; then
    fail "$what: the session still ran $((SECONDS - signalled)) s after it"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  status=$?
  [ $status -eq $code ] || fail "$what: exit code $status, not $code: $(head -c 600 "$out")"
  while read -r slowPid; do
    if running "$slowPid"; then
      fail "$what: the session's first program (process $slowPid) outlived it"
      kill "$slowPid"
    fi
  done <"$state/slow-pids"
  nothing_left "$what" 30
  finish
done <<'ROWS'
TERM|as its first program starts
HUP|half a second in
ROWS
rm -rf "$slow" "$state/slow-pids"

# 8. Two sessions in one prefix. B starts while A runs: it waits for A to
# end, and then its Wine program runs whole (A's end, which ends A's own
# server, does not end it), and its exit code is its command's. C, started
# while A runs and waiting 1 s at most, is refused with exit code 75 and
# runs nothing.
cat >"$state/command-a.sh" <<EOF
#!/bin/bash
: >'$state/a-runs'
sleep 8
EOF
# Fifteen pings take 14 s; a Wine program whose server ends says 0 as well.
cat >"$state/command-b.sh" <<EOF
#!/bin/bash
began=\$SECONDS
wine '$ping' -n 15 127.0.0.1 </dev/null >/dev/null 2>&1
status=\$?
echo "\$status \$((SECONDS - began))" >'$state/b-ping'
exit \$status
EOF
chmod +x "$state/command-a.sh" "$state/command-b.sh"
rm -f "$state/a-runs" "$state/b-ping" "$state/c-ran"
# A's deadline passes while B's program would still run on A's server.
WINE_SESSION_END_SECONDS=3 "$session" "$state/command-a.sh" </dev/null >"$state/a.txt" 2>&1 &
sessionA=$!
for _ in $(seq 1200); do [ -e "$state/a-runs" ] && break; sleep 0.1; done
[ -e "$state/a-runs" ] || fail "two sessions: A's command did not start: $(head -c 600 "$state/a.txt")"
WINE_SESSION_END_SECONDS=30 WINE_SESSION_WAIT_SECONDS=300 "$session" "$state/command-b.sh" </dev/null \
  >"$state/b.txt" 2>&1 &
sessionB=$!
status=0
WINE_SESSION_WAIT_SECONDS=1 "$session" touch "$state/c-ran" </dev/null >"$out" 2>&1 || status=$?
[ $status -eq 75 ] || fail "two sessions: C, waiting 1 s at most: exit code $status, not 75: $(head -c 600 "$out")"
grep -q "another Wine session of $(realpath -m "$WINEPREFIX") still runs after 1 s: this one ran nothing" "$out" ||
  fail "two sessions: C says nothing of the session it met: $(head -c 600 "$out")"
[ ! -e "$state/c-ran" ] || fail "two sessions: C's command ran"
wait "$sessionA"
statusA=$?
timeout 300 tail --pid="$sessionB" -f /dev/null
wait "$sessionB"
statusB=$?
[ $statusA -eq 0 ] || fail "two sessions: A's exit code $statusA: $(head -c 600 "$state/a.txt")"
read -r pingStatus pingTook 2>/dev/null <"$state/b-ping"
[ "${pingStatus:-}" = 0 ] && [ "${pingTook:-0}" -ge 13 ] ||
  fail "two sessions: B's program did not run whole (exit code ${pingStatus:-none}, $((${pingTook:-0})) s): $(head -c 600 "$state/b.txt")"
[ $statusB -eq 0 ] || fail "two sessions: B's exit code $statusB, not its command's: $(head -c 600 "$state/b.txt")"
grep -q "another Wine session of .* runs: waiting for it" "$state/b.txt" ||
  fail "two sessions: B did not wait for A: $(head -c 600 "$state/b.txt")"
rm -f "$state/a-runs" "$state/b-ping" "$state/c-ran" "$state/a.txt" "$state/b.txt" "$state"/command-?.sh
finish

# 9. make's prefix (the Makefile's own target, on a build folder of the
# row's own) cut off while wineboot copies the system files, every process
# of it killed: the next make makes it whole.
mk="$state/make-build"
killed_making "make's prefix cut off half made" "$mk/wineprefix" "$WINEPREFIX" all \
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$tools/.." -o setup BUILD="$mk" "$mk/wineprefix/.prefix-made"
rm -rf "$mk"

# 10. A service of the session that crashes (a program that faults on a
# thread of its own, started by the service manager, whose output no test
# entry reads): the session names the crash and its exit code is 1 where the
# command's was 0.
# Its Windows path through drive Z: (winepath here would start a server of
# the prefix before the session, whose services would then not be the
# session's).
crasher="Z:$(tr / '\\' <<<"$build/bin/testsupport_crash_plain.exe")"
if [ ! -e "$build/bin/testsupport_crash_plain.exe" ]; then
  fail "a crashing service: testsupport_crash_plain.exe is not built"
else
  cat >"$state/command.sh" <<EOF2
#!/usr/bin/env bash
wine sc create vostrel-session-crash binPath= "$crasher" >/dev/null 2>&1
wine sc start vostrel-session-crash >/dev/null 2>&1
sleep 3
wine sc delete vostrel-session-crash >/dev/null 2>&1
exit 0
EOF2
  chmod +x "$state/command.sh"
  status=0
  "$session" "$state/command.sh" </dev/null >"$out" 2>&1 || status=$?
  [ $status -eq 1 ] || fail "a crashing service: exit code $status, not 1: $(head -c 600 "$out")"
  grep -q "^wine-crash: .* crashed: wine: Unhandled page fault" "$out" ||
    fail "a crashing service: the session names no crash: $(head -c 600 "$out")"
  finish
fi

[ $failed -eq 0 ] && echo "wine-session: every row holds"
exit $failed
