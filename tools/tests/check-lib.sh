# shellcheck shell=bash
# Shared by the checks of the tools (sourced, not run):
#   fail WHAT...   says "FAIL: WHAT" and marks the check failed ($failed=1)
#   running PID    whether process PID runs (a zombie nobody reaps has ended)
#   end_earlier_run PREFIX...   ends what a killed run left in the prefixes
#   killed_making ...           the row of a prefix's making cut off half way
# with tools/process-identity.sh (processes signalled by id and start time)
# and the Makefile's Wine settings (no Wine chatter, no Mono or Gecko asked
# for, 64-bit prefixes).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
failed=0
# shellcheck source=tools/process-identity.sh
. "$(dirname "${BASH_SOURCE[0]}")/../process-identity.sh"

fail() {
  echo "FAIL: $*"
  failed=1
}

running() {
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$stat" ] && [ "${stat#Z}" = "$stat" ]
}

# Ends what an earlier run of a check left in PREFIX... (the check's own
# prefixes: every Wine process of them is the check's by definition, a run
# killed with its process group or by ctest's timeout leaves them): each
# prefix's wineserver is asked to end first (SIGINT: it ends its programs
# and saves the registry; never killed), and waited for 30 s; the programs
# left with no server, which would sleep for good, are then ended by their
# process ids. Says what it ended; 1 when something would not end.
end_earlier_run() {
  local lister prefix pid kind servers programs status=0
  lister="$(dirname "${BASH_SOURCE[0]}")/../wine-processes.sh"
  for prefix; do
    prefix=$(realpath -m "$prefix")
    servers=$("$lister" "$prefix" | while read -r pid kind _; do
      [ "$kind" != server ] || echo "$pid"; done)
    if [ -n "$servers" ]; then
      echo "ending the wineserver an earlier run left in $prefix: $(echo $servers)"
      # shellcheck disable=SC2046,SC2086
      signal_process INT $(identities $servers)
      if ! until_none_of "$lister" "$prefix" server 30; then
        echo "the wineserver of $prefix did not end within 30 s of being asked"
        status=1
        continue
      fi
    fi
    programs=$("$lister" "$prefix")
    [ -n "$programs" ] || continue
    echo "ending what an earlier run left in $prefix with no server:"
    sed 's/^/  process /' <<<"$programs"
    # shellcheck disable=SC2046
    programs=$(identities $(cut -d' ' -f1 <<<"$programs"))
    # shellcheck disable=SC2086
    signal_process TERM $programs
    # shellcheck disable=SC2086
    until_none_of "$lister" "$prefix" program 5 || signal_process KILL $programs
    until_none_of "$lister" "$prefix" program 10 || { echo "some of them would not end"; status=1; }
  done
  return $status
}

# Waits until LISTER (wine-processes.sh) finds no process of KIND (server or
# program) in PREFIX, or SECONDS have passed; 1 when some still run.
until_none_of() {
  local deadline=$((SECONDS + $4))
  while "$1" "$2" | grep -q "^[0-9]* $3 "; do
    [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.5
  done
}

# The row of a prefix's making cut off half way, LABEL: COMMAND... makes the
# prefix PREFIX (made anew for the row, in a process group of its own); once
# wineboot has copied part of the system files, the making is killed:
# HOW=all with its process group and every process of the prefix being made,
# its wineserver among them (as a machine that went down leaves it);
# HOW=script COMMAND alone (SIGKILL), wineboot and the rest running on. The
# same COMMAND then makes the prefix whole:
# its stamp, its system files as many as in the prefix WHOLE, ping.exe among
# them, no folder of the making left and nothing of either running. The
# prefix is removed afterwards. The output of the commands goes to $out.
# shellcheck disable=SC2154 # $out: the output file of the check that sources this
killed_making() {
  local label=$1 made=$2 whole=$3 how=$4 lister group deadline pids status n want
  shift 4
  lister="$(dirname "${BASH_SOURCE[0]}")/../wine-processes.sh"
  rm -rf "$made" "$made.making" "$made.unfinished"
  setsid "$@" </dev/null >"$out" 2>&1 &
  group=$!
  deadline=$((SECONDS + 300))
  until n=$(ls "$made.making/drive_c/windows/system32" "$made/drive_c/windows/system32" 2>/dev/null | wc -l) &&
    [ "$n" -ge 100 ]; do
    if [ $SECONDS -ge $deadline ] || ! running "$group"; then
      fail "$label: the making never came half way: $(head -c 300 "$out")"
      break
    fi
    sleep 0.1
  done
  if [ "$how" = all ]; then kill -KILL -- -"$group" 2>/dev/null; else kill -KILL "$group"; fi
  wait "$group" 2>/dev/null
  if [ "$how" = all ]; then
    for _ in 1 2 3 4 5; do
      pids=$({ "$lister" "$made.making"; "$lister" "$made"; } | cut -d' ' -f1)
      [ -n "$pids" ] || break
      # shellcheck disable=SC2086
      kill -KILL $pids 2>/dev/null
      sleep 0.5
    done
  fi
  status=0
  timeout -k 10 900 "$@" </dev/null >"$out" 2>&1 || status=$?
  [ $status -eq 0 ] || fail "$label: the next making failed: exit code $status: $(head -c 600 "$out")"
  n=$(ls "$made/drive_c/windows/system32" 2>/dev/null | wc -l)
  want=$(ls "$whole/drive_c/windows/system32" | wc -l)
  [ -f "$made/.prefix-made" ] || fail "$label: the prefix made next is not marked made"
  [ "$n" -ge "$want" ] && [ -f "$made/drive_c/windows/system32/ping.exe" ] ||
    fail "$label: the prefix made next holds $n system files against $want (ping.exe: $(ls "$made/drive_c/windows/system32/ping.exe" 2>&1))"
  [ ! -e "$made.making" ] || fail "$label: the folder of the making is left"
  pids=$({ "$lister" "$made.making"; "$lister" "$made"; } | tr '\n' ';')
  [ -z "$pids" ] || fail "$label: processes of the prefix run on: $pids"
  end_earlier_run "$made.making" "$made" >/dev/null
  rm -rf "$made" "$made.making" "$made.unfinished"
}
