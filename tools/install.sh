#!/usr/bin/env bash
# Installs the built deliverables into the Wine prefix that stands for the user's
# PC and records the installation folder where every program looks for it.
set -euo pipefail
build=${1:?usage: install.sh BUILD_DIR INSTALL_DIR}
dest=${2:?usage: install.sh BUILD_DIR INSTALL_DIR}

mkdir -p "$dest"
cmake --install "$build" --prefix "$dest" >/dev/null
wine 'C:\windows\system32\reg.exe' add 'HKLM\SOFTWARE\Kelmar Verozaru\Vostrel' /v ProgramPath \
  /t REG_SZ /d 'C:\Program Files\Kelmar Verozaru\Vostrel' /f >/dev/null
# The installer registers the browser helper object (64-bit; the x86 copy needs
# the 32-bit regsvr32, which this Wine does not have).
if [ -f "$dest/VostrelIE.dll" ]; then
  wine 'C:\windows\system32\regsvr32.exe' /s 'C:\Program Files\Kelmar Verozaru\Vostrel\VostrelIE.dll'
fi

echo "Vostrel installed in C:\\Program Files\\Kelmar Verozaru\\Vostrel (prefix $WINEPREFIX):"
shopt -s nullglob
files=("$dest"/*.exe "$dest"/*.dll)
if [ ${#files[@]} -eq 0 ]; then
  echo "  (no deliverables built yet)"
else
  for f in "${files[@]}"; do printf '  %-28s %s\n' "$(basename "$f")" "$(file -b "$f" | cut -d, -f1)"; done
fi
echo "Registry:"
wine 'C:\windows\system32\reg.exe' query 'HKLM\SOFTWARE\Kelmar Verozaru\Vostrel' | tr -d '\r' | sed '/^$/d; s/^/  /'
