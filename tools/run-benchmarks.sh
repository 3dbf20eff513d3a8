#!/usr/bin/env bash
# Runs every benchmark program of BUILD_DIR/bin in turn and exits with the
# status of the last one that failed (0 when all passed). Meant to run inside
# tools/with-xvfb.sh and tools/wine-session.sh, as the tests do: all of them
# draw on one display inside one Wine session, so a benchmark whose services
# outlive it (the protection benchmark's) never leaves the next one a Wine
# desktop on a display that is gone.
#
# Each program has BENCH_PROGRAM_SECONDS (default 3600) to finish: one that
# hangs is ended, said so (tools/run-bench-program.sh), and the next one runs.
# The product's state a protection benchmark saved and an earlier run left
# (the bench and its script killed outright) is put back before anything.
set -u
build=${1:?usage: run-benchmarks.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# Checked once here, so that a bad limit stops the run before any program
# instead of refusing each of them.
if ! why=$("$here/check-number.sh" BENCH_PROGRAM_SECONDS "${BENCH_PROGRAM_SECONDS-3600}" 1 2147483647); then
  echo "run-benchmarks.sh: $why" >&2
  exit 2
fi
status=0
found=0
# The product's state a protection benchmark of an earlier run saved and
# could not put back (killed outright): put back before any program runs.
saved="${WINEPREFIX:-$here/../build/wineprefix}/drive_c/ProgramData/VostrelBenchSaved/product-state.txt"
if [ -f "$saved" ] && [ -f "$build/bin/bench_tessik.exe" ]; then
  echo "== an earlier run left the product's state saved: put back first"
  "$here/run-bench-program.sh" "$build/bin/bench_tessik.exe" --restore || status=$?
fi
for b in "$build"/bin/bench_*.exe; do
  [ -e "$b" ] || continue
  found=1
  echo "== $b"
  "$here/run-bench-program.sh" "$b"
  code=$?
  [ "$code" = 0 ] || status=$code
done
[ "$found" = 1 ] || echo "no benchmark programs built"
exit $status
