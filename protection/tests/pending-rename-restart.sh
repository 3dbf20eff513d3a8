#!/usr/bin/env bash
# A quarantined target file keeps its name until the Wine prefix starts again,
# then carries the ".vtg" name; restore moves it back. The restart happens in
# a private prefix made for this test, so no other test program sees it.
#   pending-rename-restart.sh <protection_helper_target_restart.exe>
set -eu
helper=$1
work=$(mktemp -d /tmp/vostrel-restart.XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  # Only this test's own prefix server.
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wineboot -i >/dev/null 2>&1
wineserver -w
files=$WINEPREFIX/drive_c/restart
mkdir -p "$files"
printf 'MZ target' > "$files/app tool.exe"

key=$(wine "$helper" quarantine 'C:\restart\Vostrel.data' 'C:\restart\app tool.exe' | tr -d '\r') \
  || fail "quarantine run"
[ -f "$files/app tool.exe" ] || fail "the file was renamed before the restart"
[ ! -e "$files/app tool.exe.vtg" ] || fail "the .vtg file exists before the restart"

# Every process of the prefix ends; the next one starts the prefix again,
# which carries out the pending rename.
wineserver -w
wine "$helper" start >/dev/null 2>&1 || true
wineserver -w
[ -f "$files/app tool.exe.vtg" ] || fail "the pending rename was not carried out at the restart"
[ ! -e "$files/app tool.exe" ] || fail "the file still has its own name after the restart"

renamed=$(wine "$helper" restore 'C:\restart\Vostrel.data' "$key" | tr -d '\r') || fail "restore run"
echo "kept name: $renamed"
case "$renamed" in
  *.vtg) ;;
  *) fail "the kept name does not end in .vtg: $renamed" ;;
esac
wineserver -w
[ -f "$files/app tool.exe" ] || fail "restore did not move the file back"
[ ! -e "$files/app tool.exe.vtg" ] || fail "the .vtg file is still there after restore"
[ "$(cat "$files/app tool.exe")" = "MZ target" ] || fail "the file's content changed"
echo "PASS"
