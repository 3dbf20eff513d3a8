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
# The road's programs are found by the mark in their environment (one pass
# over /proc), not by their process id files: a road whose files are stale
# or gone still runs on its display.
#
#   road-display.sh BUILD_DIR
set -u
build=${1:?usage: road-display.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/prefix-processes.sh
. "$here/prefix-processes.sh"
prefix=${WINEPREFIX:-$(realpath -m "$build")/wineprefix}
state=$(dirname "$prefix")
mark="VOSTREL_ROAD=$(realpath -m "$state")"
for pid in $(marked_processes "$mark"); do
  # The display itself carries the mark but not its own number; a zombie
  # carries nothing.
  read -r name 2>/dev/null <"/proc/$pid/comm" || continue
  [ "$name" != Xvfb ] || continue
  display=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | sed -n 's/^DISPLAY=//p' | head -n1)
  [ -n "$display" ] || continue
  echo "$display"
  exit 0
done
exit 1
