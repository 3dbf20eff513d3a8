#!/usr/bin/env bash
# Installs the built deliverables into the Wine prefix that stands for the user's
# PC and records the installation folder where every program looks for it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: install.sh BUILD_DIR INSTALL_DIR}
dest=${2:?usage: install.sh BUILD_DIR INSTALL_DIR}

mkdir -p "$dest"
cmake --install "$build" --prefix "$dest" >/dev/null
wine 'C:\windows\system32\reg.exe' add 'HKLM\SOFTWARE\Kelmar Verozaru\Vostrel' /v ProgramPath \
  /t REG_SZ /d 'C:\Program Files\Kelmar Verozaru\Vostrel' /f >/dev/null
# A build signed with the test maker certificate (no maker certificate named
# by the build setting): its test authority's root is trusted in the prefix and
# pinned as the administrator's maker pin, so the installed programs pass the
# maker checks as a shipped copy does with the built-in pin.
if [ -f "$build/maker-pin.txt" ]; then
  "$here/plant-test-root.sh" "$build/bin" "$build/codesign-authority/root.der" </dev/null >/dev/null
  "$here/pin-publisher.sh" $(cat "$build/maker-pin.txt")
fi
# The installer registers the browser helper object (64-bit; the x86 copy needs
# the 32-bit regsvr32, which this Wine does not have).
if [ -f "$dest/VostrelIE.dll" ]; then
  wine 'C:\windows\system32\regsvr32.exe' /s 'C:\Program Files\Kelmar Verozaru\Vostrel\VostrelIE.dll'
fi

echo "Vostrel installed in C:\\Program Files\\Kelmar Verozaru\\Vostrel (prefix $WINEPREFIX):"
shopt -s nullglob
files=("$dest"/*.exe "$dest"/*.dll "$dest"/*/*.exe "$dest"/*/*.dll)
if [ ${#files[@]} -eq 0 ]; then
  echo "  (no deliverables built yet)"
else
  for f in "${files[@]}"; do
    name=${f#"$dest"/}
    printf '  %-28s %s\n' "${name//\//\\}" "$(file -b "$f" | cut -d, -f1)"
  done
fi
echo "Registry (HKLM\\SOFTWARE\\Kelmar Verozaru\\Vostrel):"
# The services keep binary state under this key too (kilobytes of it on a kept
# prefix): binary data is summarised by its size, long texts are shortened; a
# multi-string value (the publisher pins) shows one entry a line, whole.
wine 'C:\windows\system32\reg.exe' query 'HKLM\SOFTWARE\Kelmar Verozaru\Vostrel' | tr -d '\r' |
  awk -F'    ' '
    /^HKEY_/ { if (++keys > 1) { sub(/^.*\\/, ""); print "  " $0 "\\ (subkey)" } next }
    /^    [^ ]/ {
      name = $2; type = $3; data = $4
      for (i = 5; i <= NF; i++) data = data "    " $i
      if (type == "REG_MULTI_SZ") {
        n = split(data, entry, /\\0/)
        printf "  %-22s %-14s %s\n", name, type, (n > 0 ? entry[1] : "")
        for (i = 2; i <= n; i++) if (entry[i] != "") printf "  %-22s %-14s %s\n", "", "", entry[i]
        next
      }
      if (type == "REG_BINARY") data = "(" length(data) / 2 " bytes of binary data)"
      else if (length(data) > 100) data = substr(data, 1, 97) "..."
      printf "  %-22s %-14s %s\n", name, type, data
    }'
