#!/usr/bin/env bash
# Runs one benchmark program (with its arguments) under Wine within
# BENCH_PROGRAM_SECONDS (default 3600). One that runs out of its time is ended
# and said so in the line tools/bench-summary.sh counts; the exit code is the
# program's, or timeout's when it was ended.
set -u
program=${1:?usage: run-bench-program.sh PROGRAM [ARGS...]}
here=$(cd "$(dirname "$0")" && pwd)
limit=${BENCH_PROGRAM_SECONDS:-3600}
timeout -k 30 "$limit" "$here/wine-run.sh" "$@"
code=$?
if [ "$code" = 124 ] || [ "$code" = 137 ]; then
  echo "== $* did not finish within $limit s: ended"
fi
exit $code
