#!/usr/bin/env bash
# The last line of `make bench`: how many targets the benchmark programs met
# and missed, read from their output (LOG). A target line names its target
# and ends it with "met" or "missed" (any case); a part that could not run
# says "skipped", and a program that ran out of its time says so in a line
# of run-benchmarks.sh, each counted apart.
set -u
log=${1:?usage: bench-summary.sh LOG}
count() { grep -aiE 'target' "$log" | grep -aoiE "$1" | wc -l; }
met=$(count '\bmet\b')
missed=$(count '\bmissed\b')
skipped=$(grep -aicE '\bskipped\b' "$log")
unfinished=$(grep -acE '^== .* did not finish' "$log")
echo "== make bench: $met targets met, $missed missed; $skipped parts skipped, $unfinished programs did not finish"
