#!/usr/bin/env bash
# The protection road as a ctest check, on a prefix of its own
# (BUILD_DIR/road/prefix), so the services, pins and signed programs of the
# road never meet the other tests' prefix: installs the build, starts both
# services under the service control manager (the logger on its live
# stand-in) and checks the road's table (run-main-road.sh ... table). The
# prefix is kept between runs and its product state cleared first; everything
# it ran is ended at the end.
#
#   tools/protection-road-test.sh BUILD_DIR
set -uo pipefail
build=$(readlink -f "${1:?usage: protection-road-test.sh BUILD_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$build/road/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
reg='C:\windows\system32\reg.exe'
quiet() { "$@" </dev/null >/dev/null 2>&1; }

finish() {
  "$here/run-main-road.sh" "$build" stop >/dev/null 2>&1
  # This prefix's own wineserver (started here) and whatever still runs in it.
  wineserver -k 2>/dev/null || true
}
trap finish EXIT

mkdir -p "$build/road"
if [ ! -f "$WINEPREFIX/.prefix-made" ]; then
  # Made whole or made again (a run cut off while making it left no half).
  "$here/make-prefix.sh" "$WINEPREFIX" || exit 1
else
  "$here/run-main-road.sh" "$build" stop >/dev/null 2>&1
  rm -rf "$WINEPREFIX/drive_c/ProgramData/Kelmar Verozaru" \
         "$WINEPREFIX/drive_c/Program Files/Kelmar Verozaru"
  quiet wine "$reg" delete 'HKLM\SOFTWARE\Kelmar Verozaru' /f || true
fi
"$here/install.sh" "$build" "$WINEPREFIX/drive_c/Program Files/Kelmar Verozaru/Vostrel" >/dev/null || exit 1
"$here/run-main-road.sh" "$build" table
