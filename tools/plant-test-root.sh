#!/usr/bin/env bash
# Plants a test authority's root certificate (DER) in the Wine prefix's
# LocalMachine store, from a Wine process of its own, so that every program
# started afterwards trusts it. WINEPREFIX selects the prefix (see wine-run.sh).
#
#   tools/plant-test-root.sh BINDIR ROOT.der [STORE]
set -euo pipefail
BIN=${1:?usage: plant-test-root.sh BINDIR ROOT.der [STORE]}
DER=${2:?usage: plant-test-root.sh BINDIR ROOT.der [STORE]}
STORE=${3:-Root}
here=$(cd "$(dirname "$0")" && pwd)
"$here/wine-run.sh" "$BIN/testsupport_plant_root.exe" "Z:$(readlink -f "$DER" | tr / '\\')" "$STORE"
