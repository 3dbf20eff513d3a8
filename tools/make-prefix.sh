#!/usr/bin/env bash
# Makes the Wine prefix PREFIX, or leaves it as it is when it is whole. A
# prefix is whole once it holds .prefix-made, which is written only after
# `wineboot -i` ended well and its wineserver (`wineserver -w`) has ended:
# a run cut off half way (Ctrl-C, a check's deadline, every process of the
# prefix killed) leaves a prefix with part of its system files, which every
# later Wine program would then fail on.
#
# So the prefix is made in a folder of its own beside it (PREFIX.making) and
# moved into place whole, stamp and all, once nothing of it runs (a
# wineserver works in a folder named after its prefix's device and inode,
# which the move keeps). What an earlier, cut-off making left there is ended
# first (its wineserver asked to end, its programs left with no server ended
# by their ids) and removed. A PREFIX folder that is not whole is moved
# aside to PREFIX.unfinished (what it holds is not thrown away at once; an
# earlier PREFIX.unfinished is). A prefix of an earlier build that went
# through `make prefix` whole (its windows.stamp is there) counts as made.
#
# One making at a time per prefix (the kernel's lock on .NAME.making.lock
# beside it; another waits, 15 minutes at most). Ended by SIGINT, SIGTERM
# or SIGHUP, it ends what it started (wineboot and the making's wineserver,
# asked to end) and exits with 128 and the signal's number.
#
#   make-prefix.sh PREFIX
set -u
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: make-prefix.sh PREFIX" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/prefix-processes.sh
. "$here/prefix-processes.sh"
prefix=$(realpath -m "$1")
stamp="$prefix/.prefix-made"
[ -f "$stamp" ] && exit 0
making="$prefix.making"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=${WINEARCH:-win64}

# What runs now in the background (PID:START), ended with the script.
current=
on_signal() {
  trap '' INT TERM HUP
  # shellcheck disable=SC2086
  [ -z "$current" ] || { signal_process TERM $current; wait_processes 10 $current || signal_process KILL $current; }
  end_prefix_processes "$making" ||
    echo "make-prefix: what runs of $making would not end" >&2
  echo "make-prefix: ended by $1: $prefix was not made" >&2
  exit $((128 + $2))
}
trap 'on_signal SIGINT 2' INT
trap 'on_signal SIGTERM 15' TERM
trap 'on_signal SIGHUP 1' HUP

# COMMAND... in the background, so that a signal is handled at once (and
# what the trap says is not sent where the command's output goes), holding
# no part of the lock; its exit code.
step() {
  "$@" </dev/null >/dev/null 2>&1 9>&- &
  process_identity_to current $!
  wait $!
  local status=$?
  current=
  return $status
}

mkdir -p "$(dirname "$prefix")"
lock="$(dirname "$prefix")/.$(basename "$prefix").making.lock"
if ! exec 9>>"$lock"; then
  echo "make-prefix: the lock $lock cannot be opened" >&2
  exit 1
fi
# The lock is the open file's: taken by flock in the background, it stays
# with this script. Nothing started below takes it along.
flock -w 900 9 </dev/null &
process_identity_to current $!
if ! wait $!; then
  echo "make-prefix: another making of $prefix still runs after 15 minutes" >&2
  exit 1
fi
current=
[ -f "$stamp" ] && exit 0
if [ -f "$prefix/system.reg" ] && [ -f "$prefix/windows.stamp" ]; then
  : >"$stamp"
  exit 0
fi

if ! end_prefix_processes "$making"; then
  echo "make-prefix: what an earlier making left running in $making would not end" >&2
  exit 1
fi
rm -rf "$making"
if [ -e "$prefix" ]; then
  if ! end_prefix_processes "$prefix"; then
    echo "make-prefix: what runs in the unfinished prefix $prefix would not end" >&2
    exit 1
  fi
  rm -rf "$prefix.unfinished"
  mv -T "$prefix" "$prefix.unfinished" || exit 1
  echo "make-prefix: $prefix was not made whole: moved to $prefix.unfinished, made again" >&2
fi
mkdir -p "$making"
status=0
WINEPREFIX=$making step timeout 600 wineboot -i || status=$?
if [ $status -eq 0 ]; then
  WINEPREFIX=$making step timeout 120 wineserver -w || status=$?
fi
if [ $status -ne 0 ] || [ ! -f "$making/system.reg" ] || prefix_server_runs "$making"; then
  echo "make-prefix: $prefix could not be made (wineboot or its wineserver: exit code $status)" >&2
  end_prefix_processes "$making" || echo "make-prefix: what runs of $making would not end" >&2
  exit 1
fi
: >"$making/.prefix-made"
mv -T "$making" "$prefix"
