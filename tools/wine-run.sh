#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's prefix. ctest calls this
# as the cross-compiling emulator; people may call it by hand the same way.
set -e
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
