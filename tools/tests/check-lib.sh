# Shared by the checks of the tools (sourced, not run):
#   fail WHAT...   says "FAIL: WHAT" and marks the check failed ($failed=1)
#   running PID    whether process PID runs (a zombie nobody reaps has ended)
# and the Makefile's Wine settings (no Wine chatter, no Mono or Gecko asked
# for, 64-bit prefixes).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
failed=0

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
      # shellcheck disable=SC2086
      kill -INT $servers 2>/dev/null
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
    programs=$(cut -d' ' -f1 <<<"$programs")
    # shellcheck disable=SC2086
    kill $programs 2>/dev/null
    # shellcheck disable=SC2086
    until_none_of "$lister" "$prefix" program 5 || kill -KILL $programs 2>/dev/null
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
