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
  # shellcheck disable=SC2086
  kill -INT $pids 2>/dev/null
  while [ -n "$(prefix_server_pids "$1")" ]; do
    [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
