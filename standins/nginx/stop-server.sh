#!/usr/bin/env bash
# Ends the servers start-server.sh started below DIR, by the process ids they
# recorded there, and their watcher. A recorded id is ended only while it is
# still the process it was (its command line names DIR or the server), never by
# a name. Quiet when nothing runs.
#
#   stop-server.sh DIR
set -u
dir=${1:?usage: stop-server.sh DIR}
[ -d "$dir" ] || exit 0
dir=$(cd "$dir" && pwd)

# Whether pid is still a process of this server (a recycled id is left alone).
ours() {
  local pid=$1 what=$2
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$what"
}

end_process() {  # pidfile what
  local file=$1 what=$2 pid children
  [ -s "$file" ] || return 0
  pid=$(tr -dc '0-9' <"$file")
  [ -n "$pid" ] && ours "$pid" "$what" || { rm -f "$file"; return 0; }
  children=$(cat "/proc/$pid/task/"*/children 2>/dev/null)
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do ours "$pid" "$what" || break; sleep 0.1; done
  if ours "$pid" "$what"; then
    kill -KILL "$pid" 2>/dev/null
  fi
  # Workers left by a master that had to be killed.
  for child in $children; do
    kill -KILL "$child" 2>/dev/null
  done
  rm -f "$file"
}

# The watcher first (its command line names this script and DIR), then nginx,
# then php-fpm.
if [ -s "$dir/watcher.pid" ]; then
  pid=$(tr -dc '0-9' <"$dir/watcher.pid")
  if [ -n "$pid" ] && [ "$pid" != "$PPID" ] && [ "$pid" != "$$" ] && ours "$pid" "$dir"; then
    kill -TERM "$pid" 2>/dev/null
  fi
  rm -f "$dir/watcher.pid"
fi
end_process "$dir/nginx.pid" "$dir"
end_process "$dir/php-fpm.pid" "$dir"
rm -f "$dir/php-fpm.sock"
[ -f "$dir/state.txt" ] && sed -i 's/^ready/stopped/' "$dir/state.txt"
exit 0
