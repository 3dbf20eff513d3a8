#!/usr/bin/env bash
# Makes the catalog files of the catalog tests in OUTDIR (the signing fixtures'
# folder, which already holds unsigned.exe and kelmar.exe):
#   catalog-member-1.exe .. catalog-member-8.exe  unsigned.exe with a marker of
#                     its own appended; 1 to 6 padded to a multiple of 8 bytes,
#                     7 and 8 of a size that is none (Authenticode tools hash
#                     such a program as if zero bytes filled it up to one)
#   catalog-unsigned.cat  a catalog listing the eight by their SHA-1 image hash,
#                     written by make-catalog.py, signed by nobody
#   catalog-sha256-unsigned.cat  the same by their SHA-256 image hash
#   catalog-kelmar.cat    signed with osslsigncode by "Kelmar Verozaru Inc."
#   catalog-other.cat     by "Brannock Test Software Ltd."
#   catalog-expired.cat   by the maker certificate that ran out in 2012, no time stamp
#   catalog-forged.cat    by the forged authority's "Kelmar Verozaru Inc."
#   catalog-sha256-kelmar.cat  catalog-sha256-unsigned.cat signed by "Kelmar Verozaru Inc."
#   catalog-truncated.cat the first half of catalog-kelmar.cat
#   catalog-kelmar-a.cat, catalog-kelmar-b.cat  signed by "Kelmar Verozaru Inc." and of
#                     the same size: one lists members 1 and 3, the other 2 and 3
#   catalog-tags.txt      "file tag" lines: the SHA-1 image hash of each member, of
#                     unsigned.exe and of kelmar.exe, as make-catalog.py computes it
#   catalog-tags-sha256.txt  the same with their SHA-256 image hashes
#   catalog-verdicts.txt  "catalog file verdict" lines: what
#                     `osslsigncode verify -catalog` says (Succeeded or Failed) of
#                     each signed catalog with each member and with unsigned.exe,
#                     trusting the test authority's root
#
#   tools/make-catalog-fixtures.sh OUTDIR CA_DIR FORGED_DIR
set -euo pipefail
OUT=${1:?usage: make-catalog-fixtures.sh OUTDIR CA_DIR FORGED_DIR}
CA=${2:?usage: make-catalog-fixtures.sh OUTDIR CA_DIR FORGED_DIR}
FORGED=${3:?usage: make-catalog-fixtures.sh OUTDIR CA_DIR FORGED_DIR}
here=$(cd "$(dirname "$0")" && pwd)

members=()
for i in 1 2 3 4 5 6 7 8; do
  member="$OUT/catalog-member-$i.exe"
  cp "$OUT/unsigned.exe" "$member"
  printf 'Vostrel catalog member %d' "$i" >> "$member"
  if [ "$i" -le 6 ]; then
    python3 -c 'import os, sys; p = sys.argv[1]; open(p, "ab").write(b"\0" * (-os.path.getsize(p) % 8))' "$member"
  elif [ $(( $(stat -c %s "$member") % 8 )) -eq 0 ]; then
    printf 'x' >> "$member"
  fi
  members+=("$member")
done
python3 "$here/make-catalog.py" "$OUT/catalog-unsigned.cat" "${members[@]}"
python3 "$here/make-catalog.py" --sha256 "$OUT/catalog-sha256-unsigned.cat" "${members[@]}"
for algorithm in sha1 sha256; do
  tags="$OUT/catalog-tags.txt"
  [ "$algorithm" = sha1 ] || tags="$OUT/catalog-tags-$algorithm.txt"
  python3 - "$here/make-catalog.py" "$algorithm" "${members[@]}" "$OUT/unsigned.exe" \
    "$OUT/kelmar.exe" > "$tags" <<'PY'
import importlib.util, os, sys
module_found = importlib.util.spec_from_file_location("make_catalog", sys.argv[1])
catalog = importlib.util.module_from_spec(module_found)
module_found.loader.exec_module(catalog)
for path in sys.argv[3:]:
    digest = catalog.image_hash(open(path, "rb").read(), sys.argv[2])
    print(os.path.basename(path), digest.hex().upper())
PY
done

sign_catalog() {  # certificate key out [unsigned catalog]
  osslsigncode sign -certs "$1" -key "$2" -h sha256 -time 1600000000 \
    -in "$OUT/${4:-catalog-unsigned.cat}" -out "$OUT/$3" >/dev/null
}
sign_catalog "$CA/kelmar.pem" "$CA/kelmar.key" catalog-kelmar.cat
sign_catalog "$CA/other.pem" "$CA/other.key" catalog-other.cat
sign_catalog "$CA/expired.pem" "$CA/expired.key" catalog-expired.cat
sign_catalog "$FORGED/maker.pem" "$FORGED/maker.key" catalog-forged.cat
sign_catalog "$CA/kelmar.pem" "$CA/kelmar.key" catalog-sha256-kelmar.cat \
  catalog-sha256-unsigned.cat
python3 "$here/make-catalog.py" "$OUT/catalog-a.tmp" "${members[0]}" "${members[2]}"
python3 "$here/make-catalog.py" "$OUT/catalog-b.tmp" "${members[1]}" "${members[2]}"
sign_catalog "$CA/kelmar.pem" "$CA/kelmar.key" catalog-kelmar-a.cat catalog-a.tmp
sign_catalog "$CA/kelmar.pem" "$CA/kelmar.key" catalog-kelmar-b.cat catalog-b.tmp
rm -f "$OUT/catalog-a.tmp" "$OUT/catalog-b.tmp"
[ "$(stat -c %s "$OUT/catalog-kelmar-a.cat")" = "$(stat -c %s "$OUT/catalog-kelmar-b.cat")" ] ||
  { echo "catalog-kelmar-a.cat and catalog-kelmar-b.cat differ in size" >&2; exit 1; }
head -c "$(( $(stat -c %s "$OUT/catalog-kelmar.cat") / 2 ))" "$OUT/catalog-kelmar.cat" \
  > "$OUT/catalog-truncated.cat"

: > "$OUT/catalog-verdicts.txt"
for cat in catalog-kelmar catalog-other catalog-expired catalog-forged catalog-sha256-kelmar \
           catalog-kelmar-a catalog-kelmar-b; do
  for file in "${members[@]}" "$OUT/unsigned.exe"; do
    if osslsigncode verify -catalog "$OUT/$cat.cat" -in "$file" -CAfile "$CA/root.pem" \
         >/dev/null 2>&1; then
      verdict=Succeeded
    else
      verdict=Failed
    fi
    echo "$cat.cat $(basename "$file") $verdict" >> "$OUT/catalog-verdicts.txt"
  done
done
