#!/usr/bin/env bash
# The last line of `make bench`: how many targets the benchmark programs met
# and missed, read from their output (LOG). A target line names its target
# and ends it with "met" or "missed" (any case); a part that could not run
# says "skipped"; a program that ran out of its time and one that ended with
# an exit code other than 0 say so in a line of tools/run-bench-program.sh.
# Each is counted apart, and the programs that failed are named.
set -u
log=${1:?usage: bench-summary.sh LOG}
count() { grep -aiE 'target' "$log" | grep -aoiE "$1" | wc -l; }
met=$(count '\bmet\b')
missed=$(count '\bmissed\b')
skipped=$(grep -aicE '\bskipped\b' "$log")
unfinished=$(grep -acE '^== .* did not finish' "$log")
failed=$(grep -acE '^== .* failed \(exit code [0-9]+\)$' "$log")
names=$(grep -aE '^== .* failed \(exit code [0-9]+\)$' "$log" | sed -E 's/^== (.*) failed \(exit code ([0-9]+)\)$/\1 (\2)/' |
  paste -sd, - | sed 's/,/, /g')
echo "== make bench: $met targets met, $missed missed; $skipped parts skipped, $unfinished programs did not finish, $failed failed${names:+: $names}"
