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

marked_processes() {
  local file pid
  # A process that ends meanwhile is no error: grep's complaints are dropped.
  while IFS= read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$BASHPID" ] || echo "$pid"
  done < <(grep -lzxF -- "$1" /proc/[0-9]*/environ 2>/dev/null)
}

prefix_server_runs() {
  local ids folder
  ids=$(stat -L -c '%d %i' -- "$1" 2>/dev/null) || return 1
  # shellcheck disable=SC2086 # the two numbers, device and inode
  printf -v folder 'server-%x-%x' $ids
  [ -n "$(find /proc/[0-9]*/cwd -maxdepth 0 -lname "*/$folder" -print -quit 2>/dev/null)" ]
}
