#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server that lives only as
# long as the command; the server is stopped by its own process id, so other
# displays on the machine are never touched. The server picks a free display
# number itself (-displayfd).
set -u
numberFile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numberFile" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
  [ -s "$numberFile" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
number=$(head -n1 "$numberFile" | tr -dc 0-9)
rm -f "$numberFile"
if [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  kill "$pid" 2>/dev/null
  exit 1
fi
export DISPLAY=":$number"
"$@"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
