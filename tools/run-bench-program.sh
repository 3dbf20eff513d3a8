#!/usr/bin/env bash
# Runs one benchmark program (with its arguments) under Wine within
# BENCH_PROGRAM_SECONDS (default 3600). One that runs out of its time is ended
# and said so, one that ends with another exit code than 0 is named with it,
# each in a line tools/bench-summary.sh counts; the exit code is the
# program's, or timeout's when it was ended. A BENCH_PROGRAM_SECONDS that is
# no whole number from 1 up is refused (exit code 2) and nothing runs.
set -u
program=${1:?usage: run-bench-program.sh PROGRAM [ARGS...]}
here=$(cd "$(dirname "$0")" && pwd)
limit=${BENCH_PROGRAM_SECONDS-3600}
# A limit that is no number of seconds starts nothing: 0 would be no limit at
# all to timeout, and 0x10 or 1e3 a limit of another length.
if ! why=$("$here/check-number.sh" BENCH_PROGRAM_SECONDS "$limit" 1 2147483647); then
  echo "run-bench-program.sh: $why" >&2
  exit 2
fi
timeout -k 30 "$limit" "$here/wine-run.sh" "$@"
code=$?
if [ "$code" = 124 ] || [ "$code" = 137 ]; then
  echo "== $* did not finish within $limit s: ended"
elif [ "$code" != 0 ]; then
  echo "== $* failed (exit code $code)"
fi
exit $code
