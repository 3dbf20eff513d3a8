#!/usr/bin/env bash
# Makes the look-alike authority of the publisher tests in OUTDIR: a root of
# its own ("Vostrel Look-alike Root", never pinned) that copies the subjects
# of both pinned publishers:
#   vendor.pem vendor.key  "Microsoft Windows" (O=Microsoft Corporation)
#   maker.pem maker.key    "Kelmar Verozaru Inc." (O=Kelmar Verozaru Inc.)
# Idempotent, as codesign-authority.sh; planting its root is a separate step.
#
#   tools/lookalike-authority.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/codesign-authority.sh" "${1:?usage: lookalike-authority.sh OUTDIR}" \
  "Vostrel Look-alike Root" \
  "vendor=/CN=Microsoft Windows/O=Microsoft Corporation" \
  "maker=/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test"
