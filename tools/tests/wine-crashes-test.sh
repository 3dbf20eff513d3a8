#!/usr/bin/env bash
# tools/wine-crashes.sh over outputs as Wine writes them (with WINEDEBUG=-all):
# each crash shape is found and named after the process Wine's debugger
# marks, or after the program run when the debugger named none; output that
# only speaks of exceptions passes. Host only, no Wine.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=check-lib.sh
. "$here/check-lib.sh"
scan="$here/../wine-crashes.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name|expected exit code|expected first line of the report ("" none)|output
cases=(
  "clean|0||[  PASSED  ] 3 tests."
  "exception words only|0||the handler caught an exception\\nno unhandled case left"
  "page fault named by the debugger|1|wine-crash: VostrelLogger.exe crashed: wine: Unhandled page fault on read access to 000000000266ED90 at address 00000001402A13B4 (thread 0130), starting debugger...|wine: Unhandled page fault on read access to 000000000266ED90 at address 00000001402A13B4 (thread 0130), starting debugger...\\r\\nThreads:\\nprocess  tid      prio    name (all IDs are in hex)\\n00000020 (D) C:\\\\Program Files\\\\Vostrel\\\\VostrelLogger.exe\\r\\n\\t00000024    0\\n00000038 services.exe"
  "exception with no debugger listing|1|wine-crash: logger_tests.exe crashed: wine: Unhandled exception 0xc0000409 in thread 2c at address 000000014001A2B3 (thread 002c), starting debugger...|noise\\nwine: Unhandled exception 0xc0000409 in thread 2c at address 000000014001A2B3 (thread 002c), starting debugger..."
  "stack overflow with no debugger set|1|wine-crash: bench_logger.exe crashed: wine: Unhandled stack overflow at address 0000000140001000 (thread 0040)|wine: Unhandled stack overflow at address 0000000140001000 (thread 0040)\\n00000040 (D) Z:\\\\work\\\\build\\\\bin\\\\bench_logger.exe"
  "debugger start alone|1|wine-crash: x.exe crashed: starting debugger...|starting debugger..."
)
for row in "${cases[@]}"; do
  IFS='|' read -r name want first text <<<"$row"
  printf '%b\n' "$text" >"$work/out"
  report=$("$scan" "$work/out" "/some/where/${name%% *}.exe" 2>&1)
  status=$?
  # The program run stands in where no process was marked.
  case $name in
    "exception with no debugger listing") report=$("$scan" "$work/out" build/bin/logger_tests.exe); status=$? ;;
    "debugger start alone") report=$("$scan" "$work/out" 'C:\x.exe'); status=$? ;;
  esac
  [ "$status" = "$want" ] || fail "$name: exit code $status, wanted $want"
  [ "$(printf '%s\n' "$report" | head -n1)" = "$first" ] ||
    fail "$name: reported \"$(printf '%s\n' "$report" | head -n1)\", wanted \"$first\""
done
# Usage and an unreadable output are refused, not passed.
"$scan" >/dev/null 2>&1; [ $? = 2 ] || fail "no arguments: not refused with 2"
"$scan" "$work/none" x.exe >/dev/null 2>&1; [ $? = 2 ] || fail "missing output: not refused with 2"
[ "$failed" = 0 ] && echo "wine-crashes: every case as expected"
exit "$failed"
