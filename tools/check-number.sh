#!/usr/bin/env bash
# Checks a number given to a make target before anything runs:
#   check-number.sh [--or WORD] NAME VALUE MIN MAX
# Prints nothing and exits 0 when VALUE is a whole number from MIN to MAX (or
# is WORD); otherwise prints why NAME's value is refused, on one line, and
# exits 1. The Makefile reads that line (make's $(shell) keeps only the
# output) and stops with it; the benchmark scripts print it and exit 2. The
# programs the scripts run read their numbers by the same rule
# (testsupport/Arguments.h).
set -u
word=
if [ "${1:-}" = --or ]; then
  word=${2:-}
  shift 2 || true
fi
if [ $# -ne 4 ]; then
  echo "usage: check-number.sh [--or WORD] NAME VALUE MIN MAX" >&2
  exit 2
fi
name=$1 value=$2 min=$3 max=$4
[ -n "$word" ] && [ "$value" = "$word" ] && exit 0
allowed="a whole number from $min to $max"
[ -z "$word" ] || allowed="$allowed, or $word"
# Digits only: no sign, no blanks, no leading zero (the shell's arithmetic
# reads 08 as a bad octal number, and a seed is taken as written). Past 18
# digits it is out of any range here and beyond what that arithmetic holds.
if [[ $value =~ ^(0|[1-9][0-9]{0,17})$ ]] && ((value >= min && value <= max)); then
  exit 0
fi
[[ ! $value =~ ^0[0-9]+$ ]] || allowed="$allowed, written without a leading zero"
# On one line, whatever the value holds.
shown=${value//$'\n'/\\n}
shown=${shown//$'\t'/\\t}
shown=${shown//$'\r'/\\r}
echo "$name must be $allowed, not \"$shown\""
exit 1
