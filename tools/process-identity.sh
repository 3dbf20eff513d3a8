# shellcheck shell=bash
# A process is known here by its id and its start time (field 22 of
# /proc/PID/stat, in clock ticks since boot), written PID:START. An id alone
# names whatever process holds it now: on a busy machine ids come round
# again within minutes, and a process ended long ago (a server that ended at
# once, a pid file's program) would hand its signals and waits to a
# stranger. Sourced, not run; read by the shell itself, no program started:
#   process_identity PID       prints PID:START of process PID when it runs
#                              (a zombie or a dead one: nothing, exit code 1)
#   process_identity_to VAR PID
#                              the same into variable VAR, with no subshell
#                              (PID:0, which no process matches, when it
#                              does not run): right after starting PID in
#                              the background, before a signal's trap could
#                              run and look for it
#   same_process PID:START     whether that process still runs (an id now
#                              held by another process, or a zombie: no); a
#                              bare PID (an older record) only whether it runs
#   identities PID...          prints PID:START of each that runs, one a line
#   signal_process SIGNAL PID:START...
#                              sends SIGNAL to each that is still the same
#                              process (the id is looked at right before)
#   wait_processes SECONDS PID:START...
#                              waits until each has ended (or its id is
#                              another's), SECONDS at most; 1 when one runs on
#   process_id PID:START       prints the id alone

# The state and the start time of process $1 into the variables named $2 and
# $3; 1 when there is no such process. The name (field 2) may hold spaces
# and parentheses: the fields are read after its last ")".
process_stat() {
  local stat fields
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  read -ra fields <<<"${stat##*) }"
  printf -v "$2" %s "${fields[0]}"
  printf -v "$3" %s "${fields[19]}"
}

process_identity() {
  local state start
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  process_stat "$1" state start || return 1
  case $state in Z | X | x) return 1 ;; esac
  echo "$1:$start"
}

process_identity_to() {
  local state start
  printf -v "$1" %s "$2:0"
  process_stat "$2" state start || return 1
  case $state in Z | X | x) return 1 ;; esac
  printf -v "$1" %s "$2:$start"
}

same_process() {
  local pid=${1%%:*} want state start
  want=${1#"$pid"}
  want=${want#:}
  case $pid in '' | *[!0-9]*) return 1 ;; esac
  process_stat "$pid" state start || return 1
  case $state in Z | X | x) return 1 ;; esac
  [ -z "$want" ] || [ "$start" = "$want" ]
}

identities() {
  local pid
  for pid; do process_identity "$pid"; done
  return 0
}

process_id() {
  echo "${1%%:*}"
}

signal_process() {
  local signal=$1 who
  shift
  for who; do
    # A bare id (no start time) is never signalled: it could be anyone's.
    [ "$who" != "${who#*:}" ] || continue
    if same_process "$who"; then kill -s "$signal" "${who%%:*}" 2>/dev/null || :; fi
  done
  return 0
}

wait_processes() {
  local deadline=$((SECONDS + $1)) who left
  shift
  while :; do
    left=0
    for who; do
      if same_process "$who"; then left=1; break; fi
    done
    [ $left -eq 1 ] || return 0
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
