#!/usr/bin/env bash
# Lists the Wine processes of one prefix, one line each:
#   PID server|program COMMAND LINE
# A process is the prefix's when the WINEPREFIX in its environment names
# that folder (one that names none uses ~/.wine); with MARK (NAME=VALUE)
# only those carrying it in their environment are listed. Shells and other
# tools never are, only Wine's loader and server.
#
# One pass over /proc: a single find reads every process's executable, and
# only the Wine processes among them have their environment and command
# line read, by the shell itself. A busy machine runs hundreds of processes;
# a process forked for each of them would take minutes there.
#
#   wine-processes.sh PREFIX [MARK]
set -u
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
  echo "usage: wine-processes.sh PREFIX [MARK]" >&2
  exit 2
fi
prefix=$1
mark=${2-}

# Whether folder $1 is the prefix (the same name, or the same folder by
# another name).
is_prefix() {
  [ "$1" = "$prefix" ] || [ "${1%/}" = "${prefix%/}" ] || [[ "$1" -ef "$prefix" ]]
}

find /proc/[0-9]*/exe -maxdepth 0 -printf '%p %l\n' 2>/dev/null |
  while read -r link exe; do
    case $exe in
      */wineserver*) kind=server ;;
      */wine64-preloader | */wine-preloader | */wine64 | */wine) kind=program ;;
      *) continue ;;
    esac
    proc=${link%/exe}
    theirs=
    marked=0
    [ -n "$mark" ] || marked=1
    while IFS= read -r -d '' entry; do
      case $entry in
        WINEPREFIX=*) theirs=${entry#WINEPREFIX=} ;;
        "$mark") marked=1 ;;
      esac
    done 2>/dev/null <"$proc/environ" || continue
    [ $marked -eq 1 ] && is_prefix "${theirs:-$HOME/.wine}" || continue
    line=
    while IFS= read -r -d '' word; do line+="$word "; done 2>/dev/null <"$proc/cmdline"
    # Wine pads the command lines of its programs with spaces.
    echo "${proc#/proc/} $kind ${line%"${line##*[! ]}"}"
  done
exit 0
