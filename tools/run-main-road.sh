#!/usr/bin/env bash
# The main road on the prefix that stands for the PC.
#   run-main-road.sh BUILD_DIR stop    ends a logging service and live stand-in
#                                      left from an earlier run
#   run-main-road.sh BUILD_DIR start   starts the stand-in driver in live mode,
#                                      installs and starts the logging service on
#                                      it, waits for the first full scan, writes
#                                      one sample Run value with Wine's reg.exe
#                                      and prints what the service recorded; the
#                                      service and the stand-in keep running
# Every Wine program here gets its own input and output, never the caller's:
# the service and the stand-in outlive this script, and whatever Wine starts
# along with them would otherwise keep the caller's output open.
set -euo pipefail
build=${1:?usage: run-main-road.sh BUILD_DIR start|stop}
action=${2:?usage: run-main-road.sh BUILD_DIR start|stop}
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/bin"
pipe=VostrelLookoutLive
program='C:\Program Files\Kelmar Verozaru\Vostrel\VostrelLogger.exe'
reg='C:\windows\system32\reg.exe'
sc='C:\windows\system32\sc.exe'
product='HKLM\SOFTWARE\Kelmar Verozaru\Vostrel'
quiet() { "$@" </dev/null >/dev/null 2>&1; }

if [ "$action" = stop ]; then
  if [ -f "$WINEPREFIX/system.reg" ]; then quiet wine "$sc" stop Vostrel || true; fi
  if [ -f "$build/live-standin.pid" ]; then
    kill "$(cat "$build/live-standin.pid")" 2>/dev/null || true
    rm -f "$build/live-standin.pid"
  fi
  wineserver -w 2>/dev/null || true
  exit 0
fi

setsid nohup "$here/wine-run.sh" "$bin/VostrelLookoutStandIn.exe" --pipe "$pipe" --live \
  >"$build/live-standin.log" 2>&1 </dev/null &
echo $! >"$build/live-standin.pid"
for _ in $(seq 1 60); do
  grep -q "live on" "$build/live-standin.log" 2>/dev/null && break
  sleep 0.5
done
grep -q "live on" "$build/live-standin.log" || { echo "the live stand-in did not start"; exit 1; }
echo "Stand-in driver: live on \\\\.\\pipe\\$pipe (log: $build/live-standin.log)"

quiet wine "$reg" add "$product" /v LookoutStandInPipe /t REG_SZ /d "$pipe" /f
quiet wine "$program" -i
# An installed service starts by itself with the prefix; a start then
# finds it running, which is fine.
quiet wine "$sc" start Vostrel || true
if ! wine "$sc" query Vostrel </dev/null 2>/dev/null | grep -q RUNNING; then
  echo "the logging service did not start"
  exit 1
fi
echo "Logging service \"Vostrel\" running."
report="$build/main-road-report.txt"
"$here/wine-run.sh" "$bin/logger_helper_MainRoadReport.exe" --wait-scan --timeout 120 \
  </dev/null >"$report" 2>&1 || { cat "$report"; exit 1; }
cat "$report"

data="C:\\windows\\notepad.exe /vostrel-sample-$(date +%s)"
quiet wine "$reg" add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' /v VostrelSample \
  /t REG_SZ /d "$data" /f
echo "Sample change: Run value \"VostrelSample\" = \"$data\" (written with reg.exe)."
echo "Recorded:"
status=0
"$here/wine-run.sh" "$bin/logger_helper_MainRoadReport.exe" --entry VostrelSample --data "$data" \
  --timeout 60 </dev/null >"$report" 2>&1 || status=$?
sed 's/^/  /' "$report"
echo "The service and the stand-in keep running; README.md (\"The main road\") says how to watch"
echo "more changes and how to stop them."
exit $status
