#!/usr/bin/env bash
# Says whether Wine reported a crash in a program's output, and in which
# program: the one check every test runner shares (tools/run-gtest.sh for the
# GoogleTest programs, tools/wine-check.sh for every other program ctest runs
# under Wine).
#   wine-crashes.sh OUTPUT PROGRAM
# OUTPUT is the file that holds the run's output (standard output and error);
# PROGRAM is what was run. Wine writes "Unhandled page fault", "Unhandled
# exception" or "Unhandled stack overflow", then "starting debugger", even
# with WINEDEBUG=-all; its debugger then lists the crashed process with (D)
# before its path. Each crash is printed as "wine-crash: NAME crashed: LINE"
# (NAME the crashed process when the debugger named it, else PROGRAM), and
# the exit code is 1; with no crash nothing is printed and it is 0. A missing
# or unreadable OUTPUT is exit code 2.
set -u
if [ $# -ne 2 ]; then
  echo "usage: wine-crashes.sh OUTPUT PROGRAM" >&2
  exit 2
fi
output=$1
program=$2
if [ ! -r "$output" ]; then
  echo "wine-crashes: cannot read $output" >&2
  exit 2
fi
pattern='Unhandled (page fault|exception|stack overflow|illegal instruction)|starting debugger'
if ! grep -aEq "$pattern" "$output"; then
  exit 0
fi
# The processes the debugger marks as the one it was started for.
mapfile -t named < <(grep -aE '^[0-9a-fA-F]{8} \(D\) ' "$output" |
                     sed -E 's/^[0-9a-fA-F]{8} \(D\) //; s/.*[\\/]//; s/\r$//' | sort -u)
first=$(grep -aEm1 "$pattern" "$output" | tr -d '\r')
if [ ${#named[@]} -eq 0 ]; then
  name=${program##*/}
  named=("${name##*\\}")
fi
for name in "${named[@]}"; do
  echo "wine-crash: $name crashed: $first"
done
exit 1
