# Shared by the scripts that make signed test files (sourced, not run):
#
#   fixture_digest FILE...         one SHA-256 over the names and contents of
#                                  the files a fixture is made from (scripts,
#                                  the programs it signs, the roots it chains to);
#                                  a missing file counts as a name without content
#   fixture_current OUTDIR DIGEST  true when OUTDIR was made from that digest
#   fixture_mark OUTDIR DIGEST     records it (inside OUTDIR, before it is moved
#                                  into place, so a half-made folder never counts)
#
#   spawn CMD...                   runs CMD in the background, at most
#                                  FIXTURE_JOBS (the cores by default) at once
#   spawn_each FUNCTION ITEM...    FUNCTION ITEM for every item, in at most
#                                  FIXTURE_JOBS spawned groups (a process
#                                  started per group, not per item)
#   wait_spawned                   waits for every spawned command; fails (after
#                                  all have ended) when one of them failed
#
#   fixture_clock_start            notes the time
#   fixture_clock_report WHAT      prints the wall time since then and the CPU
#                                  time (user + system) of this shell and of the
#                                  processes it waited for
#
#   issuing_start DIR              makes DIR (emptied) the place of the
#                                  certificate databases of issue_cert
#   issuing_done                   removes it
#   new_request STEM SUBJECT       a fresh 2048-bit RSA key STEM.key and a
#                                  certificate request STEM.csr for it, by one
#                                  process
#   issue_cert STEM SUBJECT EXTFILE SECTION ISSUER_STEM CSR [START END [DN]]
#                                  STEM.pem for the key of the request CSR (its
#                                  subject replaced by SUBJECT), signed by
#                                  ISSUER_STEM.pem/.key, or self-signed by the
#                                  key KEY when ISSUER_STEM is "self:KEY", with
#                                  the profile SECTION of EXTFILE, valid START to
#                                  END (2015-2045 by default, or given as -). DN "preserve"
#                                  keeps the subject's order as given; otherwise
#                                  it is CN, O, e-mail. One process; each call
#                                  has a database of its own and a random serial,
#                                  so calls may run side by side.

FIXTURE_JOBS=${FIXTURE_JOBS:-$(nproc 2>/dev/null || echo 4)}

fixture_digest() {
  local f present=()
  for f in "$@"; do
    if [ -f "$f" ]; then present+=("$f"); else present+=(/dev/null); fi
  done
  # Names and contents (a missing file as an empty one of its name).
  { printf '%s\n' "$@"; sha256sum "${present[@]}"; } | sha256sum | { read -r f _; printf '%s\n' "$f"; }
}

fixture_current() {
  local made=
  [ -f "$1/.made-from" ] && read -r made < "$1/.made-from" && [ "$made" = "$2" ]
}

fixture_mark() {
  printf '%s\n' "$2" > "$1/.made-from"
}

declare -A _fixture_spawned=()
_fixture_failed=0
_fixture_reap() {
  local id= status=0
  wait -n -p id "${!_fixture_spawned[@]}" || status=$?
  [ -n "$id" ] || return 0
  if [ "$status" -ne 0 ]; then
    echo "failed (exit code $status): ${_fixture_spawned[$id]}" >&2
    _fixture_failed=1
  fi
  unset "_fixture_spawned[$id]"
}
spawn() {
  while [ "${#_fixture_spawned[@]}" -ge "$FIXTURE_JOBS" ]; do _fixture_reap; done
  ( set -e; "$@" ) &
  _fixture_spawned[$!]="$*"
}
_fixture_each() {  # function step first items...
  local function=$1 step=$2 i=$3
  shift 3
  local items=("$@")
  for (( ; i < ${#items[@]}; i += step )); do "$function" "${items[i]}"; done
}
spawn_each() {
  local function=$1
  shift
  local groups=$FIXTURE_JOBS group
  [ "$#" -ge "$groups" ] || groups=$#
  for (( group = 0; group < groups; group++ )); do
    spawn _fixture_each "$function" "$groups" "$group" "$@"
  done
}
wait_spawned() {
  while [ "${#_fixture_spawned[@]}" -gt 0 ]; do _fixture_reap; done
  local failed=$_fixture_failed
  _fixture_failed=0
  [ "$failed" -eq 0 ]
}

fixture_clock_start() {
  _fixture_clock=$EPOCHREALTIME
}
fixture_clock_report() {
  local cpu times_file
  # times: this shell's user and system time, then its children's (run here,
  # not in a subshell, whose own times would be nil).
  times_file=$(mktemp)
  times > "$times_file"
  cpu=$(tr 'ms' '  ' < "$times_file" | awk '{ t += $1 * 60 + $2 + $3 * 60 + $4 } END { printf "%.1f", t }')
  rm -f "$times_file"
  awk -v what="$1" -v start="$_fixture_clock" -v now="$EPOCHREALTIME" -v cpu="$cpu" \
    'BEGIN { printf "%s: %.1f s wall, %s s CPU (user + system)\n", what, now - start, cpu }'
}

new_key() {
  openssl genrsa -out "$1.tmp" 2048 2>/dev/null
  mv "$1.tmp" "$1"
}

new_request() {
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
}

issuing_start() {
  _fixture_issuing=$1
  rm -rf "$_fixture_issuing"
  mkdir -p "$_fixture_issuing"
  printf '%s\n' '[ ca ]' 'default_ca = test_ca' '[ test_ca ]' \
    'database = $ENV::FIXTURE_CA_DB.index' 'serial = $ENV::FIXTURE_CA_DB.serial' \
    "new_certs_dir = $_fixture_issuing" 'default_md = sha256' 'policy = any' \
    'unique_subject = no' 'copy_extensions = none' '[ any ]' 'commonName = supplied' \
    'organizationName = optional' 'emailAddress = optional' > "$_fixture_issuing/ca.cnf"
}

issue_cert() {
  local stem=$1 subject=$2 extfile=$3 section=$4 issuer=$5 csr=$6
  local start=${7:--} end=${8:--} dn=${9:-}
  [ "$start" != - ] || start=20150101000000Z
  [ "$end" != - ] || end=20450101000000Z
  local db="$_fixture_issuing/${stem//\//_}"
  : > "$db.index"
  printf '%08X%08X\n' $(( (SRANDOM & 0x7FFFFFFF) | 0x10000000 )) "$SRANDOM" > "$db.serial"
  local signer=(-cert "$issuer.pem" -keyfile "$issuer.key")
  [ "${issuer%%:*}" != self ] || signer=(-selfsign -keyfile "${issuer#self:}")
  local order=()
  [ "$dn" != preserve ] || order=(-preserveDN)
  if ! FIXTURE_CA_DB=$db openssl ca -batch -config "$_fixture_issuing/ca.cnf" "${order[@]}" \
         "${signer[@]}" -in "$csr" -subj "$subject" -out "$stem.pem" -extfile "$extfile" \
         -extensions "$section" -startdate "$start" -enddate "$end" -notext 2>"$db.log"; then
    cat "$db.log" >&2
    rm -f "$stem.pem"
    return 1
  fi
}

issuing_done() {
  rm -rf "$_fixture_issuing"
}
