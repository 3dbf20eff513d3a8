#!/usr/bin/env bash
# Prepares the Wine prefix for the window tests (WINEPREFIX set by the caller):
# - FontLink maps the dialog fonts to IPA Gothic, so Japanese texts of
#   dialogs, menus and controls render instead of boxes. Wine writes its own
#   link lists for Tahoma, Microsoft Sans Serif and the like again whenever a
#   program runs under another code page (the language tests do); those lists
#   name "MS UI Gothic", which the font replacement below turns into IPA
#   Gothic, so the texts render either way;
# - every window lives on one virtual desktop, which draws frames and
#   captions and needs no window manager (without one, Wine waits two seconds
#   for each hidden window to be withdrawn).
set -euo pipefail
reg='C:\windows\system32\reg.exe'
link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
for font in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "MS UI Gothic"; do
  wine "$reg" add "$link" /v "$font" /t REG_MULTI_SZ /d 'ipagp.ttf,IPAPGothic' /f >/dev/null
done
wine "$reg" add 'HKCU\Software\Wine\Fonts\Replacements' /v "MS UI Gothic" /d IPAPGothic /f >/dev/null
wine "$reg" add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
wine "$reg" add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f >/dev/null
wineserver -w
