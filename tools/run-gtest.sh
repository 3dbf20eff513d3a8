#!/usr/bin/env bash
# Runs a GoogleTest program under Wine (tools/wine-run.sh) for ctest and
# passes it only when the program says so itself: exit code 0, GoogleTest's
# closing "[  PASSED  ]" line, and no "[  FAILED  ]" line. Under a display a
# crashed program can end with exit code 0 (Wine's crash handling, with its
# dialog switched off in the test prefix), so the exit code alone would pass
# a crash; a crash Wine reports (tools/wine-crashes.sh) fails it even after
# the summary line. The program's output is passed on unchanged.
set -u
here=$(cd "$(dirname "$0")" && pwd)
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$here/wine-run.sh" "$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
# A crash Wine reported fails the program first, named, whatever else it
# printed: a crash on a thread a test left running can follow the summary.
if ! "$here/wine-crashes.sh" "$output" "$1"; then
  echo "run-gtest: Wine reported a crash"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "run-gtest: the program ended with exit code $status"
  exit "$status"
fi
if grep -q '^\[  FAILED  \]' "$output"; then
  echo "run-gtest: GoogleTest reported a failure"
  exit 1
fi
if ! grep -q '^\[  PASSED  \]' "$output"; then
  echo "run-gtest: the program ended without GoogleTest's summary line (a crash?)"
  exit 1
fi
exit 0
