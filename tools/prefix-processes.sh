# shellcheck shell=bash
# Finds processes of a prefix or of a road, each in one pass over /proc (one
# program reads every process's entry; none is started per process on the
# machine, which on a busy machine with hundreds of processes costs minutes).
# Sourced, not run:
#   marked_processes ENTRY     prints the process ids whose environment holds
#                              ENTRY (NAME=VALUE, whole), one a line
#   prefix_server_runs PREFIX  whether the wineserver of Wine prefix PREFIX
#                              runs (it works in a folder named after the
#                              prefix's device and inode, server-DEV-INODE)
#   end_prefix_server PREFIX SECONDS
#                              asks that wineserver to end and waits for it,
#                              SECONDS at most; 1 when it still runs
#   end_prefix_processes PREFIX
#                              ends everything of a prefix that is this
#                              tool's own (one being made): its wineserver
#                              asked to end (30 s), then the Wine programs
#                              left with no server ended; 1 when one runs on
# Every process is signalled by its id and start time
# (tools/process-identity.sh), which is sourced along.

# shellcheck source=tools/process-identity.sh
. "$(dirname "${BASH_SOURCE[0]}")/process-identity.sh"

marked_processes() {
  local file pid
  # A process that ends meanwhile is no error: grep's complaints are dropped.
  while IFS= read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$BASHPID" ] || echo "$pid"
  done < <(grep -lzxF -- "$1" /proc/[0-9]*/environ 2>/dev/null)
}

# The process ids of the wineserver of prefix $1.
prefix_server_pids() {
  local ids folder cwd pid name
  ids=$(stat -L -c '%d %i' -- "$1" 2>/dev/null) || return 0
  # shellcheck disable=SC2086 # the two numbers, device and inode
  printf -v folder 'server-%x-%x' $ids
  while IFS= read -r cwd; do
    pid=${cwd#/proc/}
    pid=${pid%/cwd}
    read -r name 2>/dev/null <"/proc/$pid/comm" || continue
    case $name in wineserver*) echo "$pid" ;; esac
  done < <(find /proc/[0-9]*/cwd -maxdepth 0 -lname "*/$folder" 2>/dev/null)
}

prefix_server_runs() {
  [ -n "$(prefix_server_pids "$1")" ]
}

# Never killed: SIGINT has the server end its programs and save the
# registry, which a SIGKILL (what `wineserver -k` sends when the first signal
# has not ended it within a fraction of a second) would lose.
end_prefix_server() {
  local pids deadline=$((SECONDS + $2))
  pids=$(prefix_server_pids "$1")
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2046,SC2086
  signal_process INT $(identities $pids)
  while [ -n "$(prefix_server_pids "$1")" ]; do
    [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

end_prefix_processes() {
  local prefix listing servers ids
  prefix=$(realpath -m "$1")
  end_prefix_server "$prefix" 30 || return 1
  listing=$("$(dirname "${BASH_SOURCE[0]}")/wine-processes.sh" "$prefix")
  # A server of the prefix's name that serves an earlier folder of that name
  # (one removed meanwhile): asked to end as well, never killed.
  servers=$(while read -r pid kind _; do
    [ "$kind" != server ] || process_identity "$pid"
  done <<<"$listing")
  if [ -n "$servers" ]; then
    # shellcheck disable=SC2086
    signal_process INT $servers
    # shellcheck disable=SC2086
    wait_processes 30 $servers || return 1
  fi
  # Wine programs of the prefix that no server serves any more sleep for
  # good: found by the prefix in their environment.
  ids=$(while read -r pid kind _; do
    [ "$kind" != program ] || process_identity "$pid"
  done <<<"$listing")
  [ -n "$ids" ] || return 0
  # shellcheck disable=SC2086
  signal_process TERM $ids
  # shellcheck disable=SC2086
  wait_processes 5 $ids && return 0
  # shellcheck disable=SC2086
  signal_process KILL $ids
  # shellcheck disable=SC2086
  wait_processes 5 $ids
}
