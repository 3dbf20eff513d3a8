#!/usr/bin/env bash
# The browser module is built for both of the browser's process kinds: a PE32+
# x86-64 DLL for 64-bit tabs and a PE32 Intel 80386 DLL for 32-bit ones.
set -u
x64=${1:?usage: check-module-formats.sh X64_DLL X86_DLL}
x86=${2:?usage: check-module-formats.sh X64_DLL X86_DLL}
status=0
check() {
  local path=$1 pattern=$2 kind
  kind=$(file -b "$path" 2>&1)
  echo "$path: $kind"
  if ! grep -Eq "$pattern" <<<"$kind"; then
    echo "  expected: $pattern" >&2
    status=1
  fi
}
check "$x64" '^PE32\+ executable \(DLL\).*x86-64'
check "$x86" '^PE32 executable \(DLL\).*Intel 80386'
exit $status
