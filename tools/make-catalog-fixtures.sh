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
# Independent catalogs are signed and judged side by side (tools/fixture-lib.sh).
#
#   tools/make-catalog-fixtures.sh OUTDIR CA_DIR FORGED_DIR
set -euo pipefail
OUT=${1:?usage: make-catalog-fixtures.sh OUTDIR CA_DIR FORGED_DIR}
CA=${2:?usage: make-catalog-fixtures.sh OUTDIR CA_DIR FORGED_DIR}
FORGED=${3:?usage: make-catalog-fixtures.sh OUTDIR CA_DIR FORGED_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fixture-lib.sh
. "$here/fixture-lib.sh"

# The members, the unsigned catalogs and the tags, by one process.
python3 - "$here/make-catalog.py" "$OUT" <<'PY'
import importlib.util, os, shutil, sys
sys.path.insert(0, os.path.dirname(sys.argv[1]))
module_found = importlib.util.spec_from_file_location("make_catalog", sys.argv[1])
catalog = importlib.util.module_from_spec(module_found)
module_found.loader.exec_module(catalog)
out = sys.argv[2]
members = []
for i in range(1, 9):
    member = f"{out}/catalog-member-{i}.exe"
    shutil.copyfile(f"{out}/unsigned.exe", member)
    with open(member, "ab") as f:
        f.write(b"Vostrel catalog member %d" % i)
    size = os.path.getsize(member)
    with open(member, "ab") as f:
        if i <= 6:
            f.write(b"\0" * (-size % 8))
        elif size % 8 == 0:
            f.write(b"x")
    members.append(member)
def write(name, paths, algorithm="sha1"):
    with open(f"{out}/{name}", "wb") as f:
        f.write(catalog.catalog(paths, algorithm))
write("catalog-unsigned.cat", members)
write("catalog-sha256-unsigned.cat", members, "sha256")
write("catalog-a.tmp", [members[0], members[2]])
write("catalog-b.tmp", [members[1], members[2]])
for algorithm, tags in (("sha1", "catalog-tags.txt"), ("sha256", "catalog-tags-sha256.txt")):
    with open(f"{out}/{tags}", "w") as f:
        for path in members + [f"{out}/unsigned.exe", f"{out}/kelmar.exe"]:
            digest = catalog.image_hash(open(path, "rb").read(), algorithm)
            print(os.path.basename(path), digest.hex().upper(), file=f)
PY
members=()
for i in 1 2 3 4 5 6 7 8; do members+=("$OUT/catalog-member-$i.exe"); done

# Each signed catalog, and what `osslsigncode verify -catalog` says of it with
# each member and with unsigned.exe: one job a catalog.
verdicts="$OUT/catalog-verdicts.d"
rm -rf "$verdicts" && mkdir -p "$verdicts"
sign_catalog() {  # certificate key out unsigned-catalog
  local file verdict
  osslsigncode sign -certs "$1" -key "$2" -h sha256 -time 1600000000 \
    -in "$OUT/$4" -out "$OUT/$3" >/dev/null
  for file in "${members[@]}" "$OUT/unsigned.exe"; do
    if osslsigncode verify -catalog "$OUT/$3" -in "$file" -CAfile "$CA/root.pem" \
         >/dev/null 2>&1; then
      verdict=Succeeded
    else
      verdict=Failed
    fi
    echo "$3 ${file##*/} $verdict"
  done > "$verdicts/$3"
}
spawn sign_catalog "$CA/kelmar.pem" "$CA/kelmar.key" catalog-kelmar.cat catalog-unsigned.cat
spawn sign_catalog "$CA/other.pem" "$CA/other.key" catalog-other.cat catalog-unsigned.cat
spawn sign_catalog "$CA/expired.pem" "$CA/expired.key" catalog-expired.cat catalog-unsigned.cat
spawn sign_catalog "$FORGED/maker.pem" "$FORGED/maker.key" catalog-forged.cat catalog-unsigned.cat
spawn sign_catalog "$CA/kelmar.pem" "$CA/kelmar.key" catalog-sha256-kelmar.cat \
  catalog-sha256-unsigned.cat
spawn sign_catalog "$CA/kelmar.pem" "$CA/kelmar.key" catalog-kelmar-a.cat catalog-a.tmp
spawn sign_catalog "$CA/kelmar.pem" "$CA/kelmar.key" catalog-kelmar-b.cat catalog-b.tmp
wait_spawned
rm -f "$OUT/catalog-a.tmp" "$OUT/catalog-b.tmp"
[ "$(stat -c %s "$OUT/catalog-kelmar-a.cat")" = "$(stat -c %s "$OUT/catalog-kelmar-b.cat")" ] ||
  { echo "catalog-kelmar-a.cat and catalog-kelmar-b.cat differ in size" >&2; exit 1; }
head -c "$(( $(stat -c %s "$OUT/catalog-kelmar.cat") / 2 ))" "$OUT/catalog-kelmar.cat" \
  > "$OUT/catalog-truncated.cat"
for cat in catalog-kelmar catalog-other catalog-expired catalog-forged catalog-sha256-kelmar \
           catalog-kelmar-a catalog-kelmar-b; do
  while read -r line; do echo "$line"; done < "$verdicts/$cat.cat"
done > "$OUT/catalog-verdicts.txt"
rm -rf "$verdicts"
