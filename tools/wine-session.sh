#!/usr/bin/env bash
# Runs a command (the test run) inside one Wine session of the prefix given by
# WINEPREFIX. Wine's desktop process is started by the first program of a
# session and inherits that program's output; were that a test program, ctest
# would wait for the desktop to end (the end of the whole run) before calling
# the test finished. So a keeper program, its output on /dev/null, opens the
# session and the desktop first and lives until the command ends; it is then
# stopped by its process id and the wineserver is waited for.
#
# The session's wineserver is started here, its own output kept in a file:
# were it started by the keeper, an assertion that ends it (every Wine
# process of the session then waits for good) would go to /dev/null. What it
# said is shown at the end. A server already running for the prefix is used
# as it is (this one then ends at once).
set -u
serverLog=$(mktemp)
wineserver -f </dev/null >/dev/null 2>"$serverLog" &
sleep 0.5
wine 'C:\windows\system32\ping.exe' -n 1000000 127.0.0.1 </dev/null >/dev/null 2>&1 &
keeper=$!
# Returns once the session's desktop exists (started with /dev/null output).
wine 'C:\windows\system32\cmd.exe' /c exit </dev/null >/dev/null 2>&1
"$@"
status=$?
kill "$keeper" 2>/dev/null
wait "$keeper" 2>/dev/null
wineserver -w 2>/dev/null || true
if grep -q . "$serverLog" 2>/dev/null; then
  echo "wine-session: the wineserver said:" >&2
  cat "$serverLog" >&2
fi
rm -f "$serverLog"
exit $status
