#!/usr/bin/env bash
# Numbers and arguments that the make targets and the road's tools are given
# are checked before anything runs:
#   - tools/check-number.sh, the check behind the Makefile's variables, over a
#     table of values
#   - the Makefile itself (make -n: nothing is built or run) refuses
#     FUZZ_SECONDS=abc for fuzz, CASES=-3 and SEED=abc for trust-diff,
#     BENCH_PROGRAM_SECONDS=0 and BENCH_END_SECONDS=0 for bench, and values holding a newline, a tab
#     or a carriage return (which make's $(shell) would fold away), from the
#     command line and from the environment, with the variable named; it
#     takes SEED=new and the defaults
#   - the benchmark scripts refuse a BENCH_PROGRAM_SECONDS (and
#     run-bench-program.sh a BENCH_END_SECONDS) that is no number of seconds
#     before any program runs; a program that fails fails the run
#     and is named, counted and named again in make bench's last line
#   - the benchmark programs (under Wine) refuse a number option's bad value,
#     a missing value and an unknown argument, naming it, before they do
#     anything, in their child modes too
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
--or new SEED 07 0 999999999|1|SEED must be a whole number from 0 to 999999999, or new, written without a leading zero, not "07"
--or new SEED 010 0 999999999|1|written without a leading zero, not "010"
--or new SEED 00 0 999999999|1|written without a leading zero
CASES $'5\n6' 1 1000000|1|CASES must be a whole number from 1 to 1000000, not "5\n6"
CASES $'5\t6' 1 1000000|1|not "5\t6"
CASES $'56\r' 1 1000000|1|not "56\r"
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
# A value as make's recipes will use it, whole: $(shell) would run the check
# on "56" and the recipe on "5", a newline and "6".
makeVars refused 'FUZZ_SECONDS must be a whole number from 1 to 2147483647, not "5\n6"' \
  make -n fuzz FUZZ_SECONDS=$'5\n6' BUILD="$nowhere"
makeVars refused 'FUZZ_SECONDS must be a whole number from 1 to 2147483647, not "5\n6"' \
  FUZZ_SECONDS=$'5\n6' make -n fuzz BUILD="$nowhere"
makeVars refused 'SEED must be a whole number from 0 to 999999999, or new, not "8\n4"' \
  make -n trust-diff $'SEED=8\n4' BUILD="$nowhere"
makeVars refused 'CASES must be a whole number from 1 to 1000000, not "5\n6"' \
  CASES=$'5\n6' make -n trust-diff BUILD="$nowhere"
makeVars refused 'TRUST_DIFF_JOBS must be a whole number from 1 to 64, not "4\t"' \
  make -n trust-diff TRUST_DIFF_JOBS=$'4\t' BUILD="$nowhere"
makeVars refused 'TRUST_DIFF_SECONDS must be a whole number from 1 to 2147483647, not "9\r"' \
  TRUST_DIFF_SECONDS=$'9\r' make -n trust-diff BUILD="$nowhere"
makeVars refused 'SEED must be a whole number from 0 to 999999999, or new, not "new\n"' \
  make -n trust-diff SEED=$'new\n' BUILD="$nowhere"
# Nothing of the value is run on the way.
makeVars refused 'SEED must be a whole number from 0 to 999999999, or new, not "$(shell touch' \
  make -n trust-diff SEED="\$(shell touch $nowhere)" BUILD="$nowhere"
# The benchmarks' limit: 0 would be none at all, 0x10 sixteen seconds.
for value in 0 0x10 abc -1 "" $'60\n'; do
  makeVars refused 'BENCH_PROGRAM_SECONDS must be a whole number from 1 to 2147483647' \
    make -n bench BENCH_PROGRAM_SECONDS="$value" BUILD="$nowhere"
done
makeVars refused 'BENCH_PROGRAM_SECONDS must be a whole number from 1 to 2147483647, not "abc"' \
  BENCH_PROGRAM_SECONDS=abc make -n bench BUILD="$nowhere"
# The time a program is given to put the product's state back once asked to end.
for value in 0 abc; do
  makeVars refused 'BENCH_END_SECONDS must be a whole number from 1 to 2147483647' \
    make -n bench BENCH_END_SECONDS="$value" BUILD="$nowhere"
done
makeVars taken '' make -n bench BENCH_PROGRAM_SECONDS=20 BUILD="$nowhere"
makeVars taken '' env -u BENCH_PROGRAM_SECONDS make -n bench BUILD="$nowhere"
[ ! -e "$nowhere" ] || fail "make -n made $nowhere"

# The benchmark scripts, called as make bench calls them (or by hand): a bad
# limit runs no program. The build folder here holds one stand-in program.
benches="$build/argument-checks-benches"
rm -rf "$benches"
mkdir -p "$benches/bin"
: >"$benches/bin/bench_none.exe"
for value in 0 0x10 abc -1 "" $'60\n'; do
  for script in run-benchmarks.sh run-bench-program.sh; do
    [ $script = run-benchmarks.sh ] && target=$benches || target=$benches/bin/bench_none.exe
    said=$(BENCH_PROGRAM_SECONDS=$value timeout 60 "$tools/$script" "$target" </dev/null 2>&1)
    status=$?
    [ $status -eq 2 ] && [[ $said == "$script: BENCH_PROGRAM_SECONDS must be a whole number from 1 to 2147483647, not"* ]] &&
      [[ $said != *"== "* ]] ||
      fail "$script with BENCH_PROGRAM_SECONDS=\"$value\": exit code $status: $(head -c 300 <<<"$said")"
  done
done
for value in 0 1e3; do
  said=$(BENCH_END_SECONDS=$value timeout 60 "$tools/run-bench-program.sh" "$benches/bin/bench_none.exe" </dev/null 2>&1)
  status=$?
  [ $status -eq 2 ] && [[ $said == "run-bench-program.sh: BENCH_END_SECONDS must be a whole number from 1 to 2147483647, not"* ]] &&
    [[ $said != *"== "* ]] ||
    fail "run-bench-program.sh with BENCH_END_SECONDS=\"$value\": exit code $status: $(head -c 300 <<<"$said")"
done
# A program that fails (the stand-in is no program Wine can start: exit code
# 1) fails the run, is named with its exit code, and the last line of make
# bench counts and names it.
said=$(BENCH_PROGRAM_SECONDS=60 timeout 120 "$tools/run-benchmarks.sh" "$benches" </dev/null 2>&1)
status=$?
[ $status -ne 0 ] && grep -qxF "== $benches/bin/bench_none.exe failed (exit code 1)" <<<"$said" ||
  fail "run-benchmarks.sh with a failing program: exit code $status: $(head -c 300 <<<"$said")"
printf '%s\n' "$said" >"$benches/bench.log"
said=$("$tools/bench-summary.sh" "$benches/bench.log" 2>&1)
[[ $said == *"0 programs did not finish, 1 failed: $benches/bin/bench_none.exe (1)" ]] ||
  fail "the last line of make bench with a failing program: $said"
rm -rf "$benches"

# The Wine programs' refusals run side by side (each takes a Wine start of a
# second or more) and are judged once all have ended:
#   inWine LABEL HOLDS PROGRAM ARGUMENTS...
# expects exit code 2 and HOLDS in what PROGRAM said.
work="$build/argument-checks-runs"
rm -rf "$work"
mkdir -p "$work"
runs=0
inWine() {
  local label=$1 holds=$2 exe=$3
  shift 3
  runs=$((runs + 1))
  printf '%s\n' "$label" >"$work/$runs.label"
  printf '%s' "$holds" >"$work/$runs.holds"
  if [ ! -f "$exe" ]; then
    echo 127 >"$work/$runs.status"
    echo "not built: $exe" >"$work/$runs.said"
    return
  fi
  (
    status=0
    timeout 120 "$tools/wine-run.sh" "$exe" "$@" </dev/null >"$work/$runs.said" 2>&1 || status=$?
    echo $status >"$work/$runs.status"
  ) &
}

# The benchmark programs: a number option's bad or missing value, and an
# argument no program takes, refused at once with exit code 2 and the reason
# (the reading itself is testsupport's, tested in testsupport_tests).
while IFS='|' read -r program arguments holds; do
  [ -n "$program" ] || continue
  eval "set -- $arguments"
  inWine "$program $arguments" "$program: $holds" "$build/bin/$program.exe" "$@"
done <<'EOF'
bench_logger_crash|--kills abc|--kills must be a whole number from 1 to 100000, not "abc"
bench_logger_crash|--kills -5|--kills must be a whole number from 1 to 100000, not "-5"
bench_logger_crash|--kills 0|--kills must be a whole number from 1 to 100000, not "0"
bench_logger_crash|--kills|--kills must be followed by a whole number from 1 to 100000
bench_logger_crash|--stops-only --stops 0|--stops must be a whole number from 1 to 100000, not "0"
bench_logger_crash|--stored-rows 4.5e4|--stored-rows must be a whole number from 1 to 1000000, not "4.5e4"
bench_logger|--burst 0x10|--burst must be a whole number from 1 to 100000, not "0x10"
bench_logger|--burst-only --burst 0|--burst must be a whole number from 1 to 100000, not "0"
bench_logger|--records 1e4|--records must be a whole number from 1 to 1000000, not "1e4"
bench_logger|--rescan-only --rescan-rounds 0|--rescan-rounds must be a whole number from 1 to 1000, not "0"
bench_logger|--idle-seconds -1|--idle-seconds must be a whole number from 1 to 86400, not "-1"
bench_logger|--held-only --held 12x|--held must be a whole number from 1 to 1000000, not "12x"
bench_logger|--stored-only --stored 0|--stored must be a whole number from 1 to 1000000, not "0"
bench_logger|--rescan-only --kills 5|unknown argument "--kills"
bench_ui|answer --events-seconds abc|--events-seconds must be a whole number from 1 to 86400, not "abc"
bench_ui|answer --lock-seconds 0|--lock-seconds must be a whole number from 1 to 86400, not "0"
bench_ui|--idle-seconds 1.5|--idle-seconds must be a whole number from 1 to 86400, not "1.5"
bench_ui|answers|unknown argument "answers"
bench_tessik|--idle-seconds 08|--idle-seconds must be a whole number from 1 to 86400, written without a leading zero, not "08"
bench_tessik_crash|--kills 5x|--kills must be a whole number from 1 to 100000, not "5x"
bench_net|--bogus|unknown argument "--bogus"
bench_net|--faults-only now|unknown argument "now"
bench_signatures|--bogus|unknown argument "--bogus"
bench_database|--bogus|unknown argument "--bogus"
bench_database|--read-transaction 1|unknown argument "1"
EOF
# Their child modes, which say which mode refused.
inWine "bench_tessik_crash --work --bogus" 'bench_tessik_crash --work: unknown argument "--bogus"' \
  "$build/bin/bench_tessik_crash.exe" --work --bogus
inWine "bench_tessik --restore --bogus" 'bench_tessik --restore: unknown argument "--bogus"' \
  "$build/bin/bench_tessik.exe" --restore --bogus
inWine "bench_tessik_crash --restore 5" 'bench_tessik_crash --restore: unknown argument "5"' \
  "$build/bin/bench_tessik_crash.exe" --restore 5
inWine "bench_logger_crash --runner a b c --bogus" 'bench_logger_crash --runner: unknown argument "--bogus"' \
  "$build/bin/bench_logger_crash.exe" --runner a b c --bogus
inWine "bench_logger_crash --stop-round a b c d --bogus" 'bench_logger_crash --stop-round: unknown argument "--bogus"' \
  "$build/bin/bench_logger_crash.exe" --stop-round a b c d --bogus
inWine "bench_net --fault-client with a sixth value" "usage: bench_net --fault-client CLIENT" \
  "$build/bin/bench_net.exe" --fault-client 0 1 2 f r extra

# The report helper: a --timeout that is no number of seconds is refused at
# once (exit code 2) with the flag named, by the rule of the make targets'
# numbers (no leading zero either); one that is, is used.
report="$build/bin/logger_helper_MainRoadReport.exe"
for value in abc -3 86401 08 007 +5 "5 " $'5\n'; do
  inWine "report helper --timeout \"$value\"" "--timeout must be" "$report" --wait-scan --timeout "$value"
done
wait
for ((run = 1; run <= runs; run++)); do
  said=$(cat "$work/$run.said")
  status=$(cat "$work/$run.status")
  [ "$status" = 2 ] && [[ $said == *"$(cat "$work/$run.holds")"* ]] ||
    fail "$(cat "$work/$run.label"): exit code $status, not refused with \"$(cat "$work/$run.holds")\": $(head -c 300 <<<"$said")"
done
rm -rf "$work"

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
