#!/usr/bin/env bash
# The Wine session of make test and make bench (tools/wine-session.sh), on a
# prefix of the check's own (BUILD_DIR/wine-session/prefix) and a second one
# beside it (BUILD_DIR/wine-session/other), both made when missing and kept:
#   1. no command, or a deadline that is no number of seconds: refused with
#      exit code 2, nothing run
#   2. a command that leaves Wine programs of its prefix running (one started
#      on its own, and the child of a program killed from outside):
#      the session ends within its deadline, names and ends them, and gives
#      the command's exit code; a Wine program of the other prefix started by
#      the same command, and one of the prefix started before the session,
#      run on
#      (the list names only what the command left: not the wineserver, not
#      the programs Wine runs for every session)
#   3. a session ended by SIGTERM, and one by SIGINT, while its command runs:
#      the command gets that signal, it and its Wine programs end, and the
#      exit code is 143 and 130
#   4. what the command and a program it left wrote to the registry is kept
#      after a session whose deadline ended that program (its wineserver is
#      asked to end and saves, never killed)
#   5. SIGTERM during the session's last wait, with a long deadline: the
#      session ends at once (within 30 s), ends what was left and exits 143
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
# shellcheck source=tools/tests/check-lib.sh
. "$(dirname "$0")/check-lib.sh"

# The Wine processes of prefix PREFIX (by the prefix in their environment).
wine_processes() {
  local proc want theirs
  want=$(realpath -m "$1")
  for proc in /proc/[0-9]*; do
    case $(readlink "$proc/exe" 2>/dev/null) in
      */wine64-preloader | */wine-preloader | */wine64 | */wine) ;;
      *) continue ;;
    esac
    theirs=$(tr '\0' '\n' 2>/dev/null <"$proc/environ" | sed -n 's/^WINEPREFIX=//p' | head -n1)
    [ "$(realpath -m "$theirs")" = "$want" ] && echo "${proc#/proc/}"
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

finish() {
  for prefix in "$WINEPREFIX" "$other"; do
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    WINEPREFIX=$prefix timeout 60 wineserver -w 2>/dev/null
  done
  rm -f "$out" "$state/command.sh"
}
trap finish EXIT

mkdir -p "$state"
for prefix in "$WINEPREFIX" "$other"; do
  if [ ! -f "$prefix/system.reg" ]; then
    WINEPREFIX=$prefix timeout 600 wineboot -i </dev/null >/dev/null 2>&1
    WINEPREFIX=$prefix timeout 120 wineserver -w
    [ -f "$prefix/system.reg" ] || { echo "wine-session: the prefix $prefix was not made"; exit 1; }
  fi
done
finish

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

# 2. A command that leaves programs behind. Before the session, a program of
# the prefix that is not the session's; inside it, one of the other prefix.
wine "$ping" -n 100000 127.0.0.1 </dev/null >/dev/null 2>&1 &
before=$!
for _ in $(seq 100); do [ -n "$(wine_processes "$WINEPREFIX")" ] && break; sleep 0.2; done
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
left=$(wine_processes "$WINEPREFIX" | grep -vxF "$before" | while read -r pid; do
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep '^VOSTREL_WINE_SESSION=' |
    grep -qvxF "VOSTREL_WINE_SESSION=${VOSTREL_WINE_SESSION:-}" && echo "$pid"
done)
[ -z "$left" ] || fail "the session left its programs running: $left"
[ -z "${VOSTREL_SHOW_SESSION:-}" ] || cat "$out"
kill "$before" 2>/dev/null
finish

# 3. A signal while the command runs: the command gets it (it notes it).
while IFS='|' read -r signal code; do
  [ -n "$signal" ] || continue
  cat >"$state/command.sh" <<EOF
#!/bin/bash
trap 'echo $signal >"$state/got"; exit 9' $signal
wine '$ping' -n 100000 127.0.0.1 </dev/null >/dev/null 2>&1 &
wait
EOF
  chmod +x "$state/command.sh"
  rm -f "$state/got"
  # With SIGINT as a terminal leaves it (a background command of a script
  # would start with it ignored).
  WINE_SESSION_END_SECONDS=10 env --default-signal=INT "$session" "$state/command.sh" </dev/null >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 150); do
    [ -n "$(wine_processes "$WINEPREFIX")" ] && break
    sleep 0.2
  done
  sleep 3
  kill -"$signal" "$pid"
  ended=0
  for _ in $(seq 600); do running "$pid" || { ended=1; break; }; sleep 0.2; done
  if [ $ended -eq 1 ]; then
    wait "$pid"
    status=$?
    [ $status -eq "$code" ] || fail "the session ended by SIG$signal: exit code $status, not $code"
    grep -q "ended by SIG$signal" "$out" || fail "the session ended by SIG$signal did not say so: $(head -c 600 "$out")"
    [ "$(cat "$state/got" 2>/dev/null)" = "$signal" ] ||
      fail "the session ended by SIG$signal: its command did not get SIG$signal"
    [ -z "$(wine_processes "$WINEPREFIX")" ] ||
      fail "the session ended by SIG$signal left programs of its prefix: $(wine_processes "$WINEPREFIX" | tr '\n' ' ')"
  else
    fail "the session did not end within 120 s of SIG$signal"
    kill -KILL "$pid" 2>/dev/null
  fi
  finish
done <<'ROWS'
TERM|143
INT|130
ROWS

# 4. Registry writes of the command and of a program it left, which the
# deadline ends: both are in the prefix's registry files afterwards.
key='HKCU\Software\VostrelSessionCheck'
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
  grep -q "\"$value\"" "$WINEPREFIX/user.reg" || fail "registry writes: $value was lost"
done
finish

# 5. SIGTERM in the last wait: the command has ended, a program it left runs
# and the deadline is two minutes away.
cat >"$state/command.sh" <<EOF
#!/bin/bash
setsid wine '$ping' -n 100000 127.0.0.1 </dev/null >/dev/null 2>&1 &
sleep 3
: >"$state/command-ended"
exit 0
EOF
chmod +x "$state/command.sh"
rm -f "$state/command-ended"
WINE_SESSION_END_SECONDS=120 env --default-signal=INT "$session" "$state/command.sh" </dev/null >"$out" 2>&1 &
pid=$!
for _ in $(seq 300); do [ -e "$state/command-ended" ] && break; sleep 0.2; done
sleep 2
kill -TERM "$pid"
signalled=$SECONDS
ended=0
for _ in $(seq 150); do running "$pid" || { ended=1; break; }; sleep 0.2; done
if [ $ended -eq 1 ]; then
  wait "$pid"
  status=$?
  [ $status -eq 143 ] || fail "SIGTERM in the last wait: exit code $status, not 143: $(head -c 600 "$out")"
  grep -qi "ping.exe" "$out" || fail "SIGTERM in the last wait: the left program is not named: $(head -c 600 "$out")"
  only_leftovers "SIGTERM in the last wait"
  [ -z "$(wine_processes "$WINEPREFIX")" ] ||
    fail "SIGTERM in the last wait left programs of its prefix: $(wine_processes "$WINEPREFIX" | tr '\n' ' ')"
else
  fail "SIGTERM in the last wait: the session still ran $((SECONDS - signalled)) s after it"
  kill -KILL "$pid" 2>/dev/null
fi
rm -f "$state/command-ended" "$state/got"

[ $failed -eq 0 ] && echo "wine-session: every row holds"
exit $failed
