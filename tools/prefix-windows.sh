#!/usr/bin/env bash
# Prepares the Wine prefix for the window tests (WINEPREFIX set by the caller):
# - FontLink maps the dialog fonts to IPA Gothic, so Japanese texts of
#   dialogs, menus and controls render instead of boxes. Wine writes its own
#   link lists for Tahoma, Microsoft Sans Serif and the like again whenever a
#   program runs under another code page (the language tests do); those lists
#   name "MS UI Gothic", which the font replacement below turns into IPA
#   Gothic, so the texts render either way; Arial is linked as well (the
#   dashboard's title and caption bars are drawn in it);
# - every window lives on one virtual desktop, which draws frames and
#   captions and needs no window manager (without one, Wine waits two seconds
#   for each hidden window to be withdrawn);
# - the symbol font Marlett, from Wine's own fonts (Debian's fonts-wine), in
#   the prefix's font folder: the caption buttons are drawn with it, and
#   without it every caption shows "0 1 r" (Wine does not read it from its
#   data folder);
# - no crash dialog: a test program that crashes while a display is up would
#   otherwise wait on Wine's dialog until ctest's time-out.
# It waits for the Wine session it started (so that none of its programs
# keeps make's output open), two minutes at most, and never for one that ran
# before it: a road left by `make run` keeps its services running until the
# road is stopped, which make does only after this step. Ctrl-C ends the wait
# at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/prefix-processes.sh
. "$here/prefix-processes.sh"
wineFonts=/usr/share/wine/fonts
if [ ! -f "$wineFonts/marlett.ttf" ]; then
  echo "prefix-windows: $wineFonts/marlett.ttf is missing (install fonts-wine)" >&2
  exit 1
fi
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp -f "$wineFonts/marlett.ttf" "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf"
reg='C:\windows\system32\reg.exe'
ownSession=1
! prefix_server_runs "$WINEPREFIX" || ownSession=0
link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
for font in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "MS UI Gothic" Arial; do
  wine "$reg" add "$link" /v "$font" /t REG_MULTI_SZ /d 'ipagp.ttf,IPAPGothic' /f >/dev/null
done
wine "$reg" add 'HKCU\Software\Wine\Fonts\Replacements' /v "MS UI Gothic" /d IPAPGothic /f >/dev/null
wine "$reg" add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
wine "$reg" add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f >/dev/null
wine "$reg" add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
if [ $ownSession -eq 1 ] && ! timeout --foreground 120 wineserver -w; then
  echo "prefix-windows: programs still run in $WINEPREFIX two minutes after its settings were written" >&2
fi
