#!/usr/bin/env bash
# Numbers and arguments that the make targets and the road's tools are given
# are checked before anything runs:
#   - tools/check-number.sh, the check behind the Makefile's variables, over a
#     table of values
#   - the Makefile itself (make -n: nothing is built or run) refuses
#     FUZZ_SECONDS=abc for fuzz, CASES=-3 and SEED=abc for trust-diff, with
#     the variable named, and takes SEED=new and the defaults
#   - the report helper (logger_helper_MainRoadReport.exe, under Wine)
#     refuses --timeout values that are not seconds, naming the flag
#   - tools/wine-run.sh with no arguments prints its own usage
#
#   tools/tests/argument-checks-test.sh BUILD_DIR
set -u
build=$(readlink -f "${1:?usage: argument-checks-test.sh BUILD_DIR}")
source=$(cd "$(dirname "$0")/../.." && pwd)
tools="$source/tools"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# check-number.sh ARGUMENTS | exit code | what its output holds ("" for none)
while IFS='|' read -r arguments code holds; do
  [ -n "$arguments" ] || continue
  eval "set -- $arguments"
  said=$("$tools/check-number.sh" "$@" 2>&1)
  status=$?
  [ $status -eq "$code" ] || fail "check-number.sh $arguments: exit code $status, not $code ($said)"
  if [ -z "$holds" ]; then
    [ -z "$said" ] || fail "check-number.sh $arguments: said \"$said\""
  else
    [[ $said == *"$holds"* ]] || fail "check-number.sh $arguments: said \"$said\", not \"$holds\""
  fi
done <<'EOF'
FUZZ_SECONDS abc 1 2147483647|1|FUZZ_SECONDS must be a whole number from 1 to 2147483647, not "abc"
FUZZ_SECONDS 120 1 2147483647|0|
FUZZ_SECONDS 1 1 2147483647|0|
FUZZ_SECONDS 0 1 2147483647|1|FUZZ_SECONDS must be
FUZZ_SECONDS 2147483647 1 2147483647|0|
FUZZ_SECONDS 2147483648 1 2147483647|1|FUZZ_SECONDS must be
FUZZ_SECONDS 99999999999999999999999 1 2147483647|1|FUZZ_SECONDS must be
FUZZ_SECONDS 08 1 2147483647|1|without a leading zero
FUZZ_SECONDS '' 1 2147483647|1|not ""
FUZZ_SECONDS ' 5' 1 2147483647|1|FUZZ_SECONDS must be
FUZZ_SECONDS 1.5 1 2147483647|1|FUZZ_SECONDS must be
CASES -3 1 1000000|1|CASES must be a whole number from 1 to 1000000, not "-3"
CASES +3 1 1000000|1|CASES must be
CASES 2000 1 1000000|0|
--or new SEED abc 0 999999999|1|SEED must be a whole number from 0 to 999999999, or new, not "abc"
--or new SEED new 0 999999999|0|
--or new SEED NEW 0 999999999|1|SEED must be
--or new SEED 0 0 999999999|0|
--or new SEED 84 0 999999999|0|
SEED new 0 999999999|1|SEED must be a whole number from 0 to 999999999, not "new"
ONLY three 1|2|usage: check-number.sh
EOF

# The Makefile's own checks, run as a person would call make (the variables
# in the environment and on the command line). make -n runs no recipe, and
# the build folder named does not exist: nothing is made either way.
makeVars() {
  local expect=$1 holds=$2
  shift 2
  local said status=0
  said=$(cd "$source" && env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS "$@" 2>&1) || status=$?
  if [ "$expect" = refused ]; then
    [ $status -eq 2 ] && [[ $said == *"$holds"* ]] ||
      fail "$*: exit code $status, not refused with \"$holds\": $(head -c 300 <<<"$said")"
  else
    [ $status -eq 0 ] || fail "$*: refused (exit code $status): $(head -c 300 <<<"$said")"
  fi
}
nowhere="$build/argument-checks-nowhere"
rm -rf "$nowhere"
makeVars refused 'FUZZ_SECONDS must be' FUZZ_SECONDS=abc make -n fuzz BUILD="$nowhere"
makeVars refused 'FUZZ_SECONDS must be' make -n fuzz FUZZ_SECONDS=-1 BUILD="$nowhere"
makeVars taken '' FUZZ_SECONDS=30 make -n fuzz BUILD="$nowhere"
makeVars refused 'CASES must be' CASES=-3 make -n trust-diff BUILD="$nowhere"
makeVars refused 'SEED must be' SEED=abc make -n trust-diff BUILD="$nowhere"
makeVars refused 'TRUST_DIFF_JOBS must be' make -n trust-diff TRUST_DIFF_JOBS=x BUILD="$nowhere"
makeVars refused 'TRUST_DIFF_SECONDS must be' make -n trust-diff TRUST_DIFF_SECONDS=0 BUILD="$nowhere"
makeVars taken '' SEED=new make -n trust-diff BUILD="$nowhere"
makeVars taken '' make -n trust-diff BUILD="$nowhere"
[ ! -e "$nowhere" ] || fail "make -n made $nowhere"

# The report helper: a --timeout that is no number of seconds is refused at
# once (exit code 2) with the flag named; one that is, is used.
report="$build/bin/logger_helper_MainRoadReport.exe"
for value in abc -3 86401; do
  said=$(timeout 120 "$tools/wine-run.sh" "$report" --wait-scan --timeout "$value" </dev/null 2>&1)
  status=$?
  [ $status -eq 2 ] && [[ $said == *"--timeout must be"* ]] ||
    fail "report helper --timeout \"$value\": exit code $status: $said"
done
# No time at all to find the service's engine: it says so at once.
said=$(timeout 120 "$tools/wine-run.sh" "$report" --wait-scan --timeout 0 </dev/null 2>&1)
status=$?
[ $status -eq 1 ] && [[ $said == *"did not start its engine in time"* ]] ||
  fail "report helper --timeout 0: exit code $status: $said"

# tools/wine-run.sh without a program: its own usage, not Wine's.
said=$("$tools/wine-run.sh" </dev/null 2>&1)
status=$?
[ $status -eq 2 ] && [[ $said == "usage: wine-run.sh PROGRAM"* ]] ||
  fail "wine-run.sh without arguments: exit code $status: $(head -c 300 <<<"$said")"

[ $failed -eq 0 ] && echo "argument-checks: every row holds"
exit $failed
