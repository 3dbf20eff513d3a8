#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's prefix. ctest calls this
# as the cross-compiling emulator; people may call it by hand the same way.
set -e
if [ $# -eq 0 ]; then
  echo "usage: wine-run.sh PROGRAM [ARGUMENT...]" >&2
  echo "  runs PROGRAM (a Windows path, or a path on this machine) under Wine in the" >&2
  echo "  prefix WINEPREFIX names, else the build tree's own (build/wineprefix)" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-run: no prefix at $WINEPREFIX (run 'make prefix')" >&2
  exit 2
fi
exec wine "$@"
