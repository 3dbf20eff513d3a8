#!/usr/bin/env bash
# Prints the X display of the road `make run` left running on the build's
# prefix (WINEPREFIX, else BUILD_DIR/wineprefix), exit code 0; exit code 1
# and nothing printed when no road runs there.
#
# Wine's desktop of a prefix lives on the display of the session's first
# program: while the road runs, every program of its prefix draws there, and
# one given another display fails on its first window (X's BadWindow). So
# `make bench` runs its programs on this display when a road runs.
#
#   road-display.sh BUILD_DIR
set -u
build=${1:?usage: road-display.sh BUILD_DIR}
prefix=${WINEPREFIX:-$(realpath -m "$build")/wineprefix}
state=$(dirname "$prefix")
mark="VOSTREL_ROAD=$(realpath -m "$state")"
for name in live-standin road-window; do
  pid=$(cat "$state/$name.pid" 2>/dev/null) || continue
  case $pid in '' | *[!0-9]*) continue ;; esac
  # The road's own process (its mark), not one that took a stale file's number.
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "$mark" || continue
  display=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | sed -n 's/^DISPLAY=//p' | head -n1)
  [ -n "$display" ] || continue
  echo "$display"
  exit 0
done
exit 1
