#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server that lives only as
# long as the command; the server is stopped by its own process id, so other
# displays on the machine are never touched. The server picks a free display
# number itself (-displayfd), and is known by its process id and start time
# (tools/process-identity.sh): one that ended early is not mistaken for a
# process that was given its id since.
set -u
# shellcheck source=tools/process-identity.sh
. "$(dirname "$0")/process-identity.sh"
numberFile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numberFile" >/dev/null 2>&1 &
xvfb=$(process_identity $!) || xvfb=$!:0
for _ in $(seq 100); do
  [ -s "$numberFile" ] && break
  same_process "$xvfb" || break
  sleep 0.1
done
number=$(head -n1 "$numberFile" | tr -dc 0-9)
rm -f "$numberFile"
if [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  signal_process TERM "$xvfb"
  exit 1
fi
export DISPLAY=":$number"
"$@"
status=$?
signal_process TERM "$xvfb"
wait "${xvfb%%:*}" 2>/dev/null
exit $status
