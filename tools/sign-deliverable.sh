#!/usr/bin/env bash
# Signs built programs and libraries in place with the maker's code-signing
# certificate (Authenticode, SHA-256), so that they pass the maker checks of
# the system's own programs (detach, approvals, lockdown) as a shipped copy
# would. A file that is already signed loses its old signature first, so a
# re-signed file carries exactly one.
#
#   tools/sign-deliverable.sh CERT.pem KEY.pem FILE...
#
# CERT.pem may hold the signing certificate followed by its issuers.
set -euo pipefail
cert=${1:?usage: sign-deliverable.sh CERT.pem KEY.pem FILE...}
key=${2:?usage: sign-deliverable.sh CERT.pem KEY.pem FILE...}
shift 2
for file in "$@"; do
  tmp="$file.signing"
  rm -f "$tmp" "$tmp.bare"
  in=$file
  if osslsigncode extract-signature -in "$file" -out /dev/null >/dev/null 2>&1; then
    osslsigncode remove-signature -in "$file" -out "$tmp.bare" >/dev/null
    in="$tmp.bare"
  fi
  if ! osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Vostrel" \
       -in "$in" -out "$tmp" >/dev/null; then
    rm -f "$tmp" "$tmp.bare"
    echo "sign-deliverable.sh: could not sign $file" >&2
    exit 1
  fi
  chmod --reference="$file" "$tmp"
  mv -f "$tmp" "$file"
  rm -f "$tmp.bare"
done
