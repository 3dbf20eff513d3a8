#!/usr/bin/env bash
# Runs a Windows program under Wine (tools/wine-run.sh) for ctest and fails
# it when Wine reported a crash in it (tools/wine-crashes.sh names the
# program), whatever its exit code; otherwise its exit code is passed on.
# The program's output is passed on unchanged.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
  echo "usage: wine-check.sh PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$here/wine-run.sh" "$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
if ! "$here/wine-crashes.sh" "$output" "$1"; then
  echo "wine-check: Wine reported a crash; the check fails"
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
