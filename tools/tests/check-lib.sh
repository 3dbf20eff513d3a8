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
