#!/usr/bin/env bash
# Adds publisher pins to the administrator's REG_MULTI_SZ value PublisherPins
# under HKLM\SOFTWARE\Kelmar Verozaru\Vostrel in the prefix (WINEPREFIX),
# keeping the entries already there.
#
#   tools/pin-publisher.sh ENTRY...     ENTRY: maker:<SHA-256> or vendor:<SHA-256>
#   tools/pin-publisher.sh --thumbprint CERT.pem   prints the certificate's SHA-256
set -euo pipefail
if [ "${1:-}" = --thumbprint ]; then
  openssl x509 -in "${2:?usage: pin-publisher.sh --thumbprint CERT.pem}" -noout -fingerprint -sha256 \
    | sed 's/^.*=//; s/://g'
  exit 0
fi
[ $# -gt 0 ] || { echo "usage: pin-publisher.sh ENTRY..." >&2; exit 2; }
reg='C:\windows\system32\reg.exe'
key='HKLM\SOFTWARE\Kelmar Verozaru\Vostrel'
current=$(wine "$reg" query "$key" /v PublisherPins </dev/null 2>/dev/null | tr -d '\r' |
          sed -n 's/^ *PublisherPins *REG_MULTI_SZ *//p' || true)
entries=()
while IFS= read -r entry; do
  [ -n "$entry" ] && entries+=("$entry")
done < <(printf '%s' "$current" | sed 's/\\0/\n/g'; echo; printf '%s\n' "$@")
joined=$(printf '%s\n' "${entries[@]}" | awk '!seen[toupper($0)]++' | paste -sd '\n' | sed ':a;N;$!ba;s/\n/\\0/g')
wine "$reg" add "$key" /v PublisherPins /t REG_MULTI_SZ /d "$joined" /f </dev/null >/dev/null 2>&1
