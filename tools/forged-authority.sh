#!/usr/bin/env bash
# Makes the forged authority of the trust tests in OUTDIR: a root that copies
# the subject and key identifier of GENUINE_DIR's root with a key of its own
# (codesign-authority.sh --imitate), never planted, and under it
#   maker.pem maker.key  "Kelmar Verozaru Inc." (O=Kelmar Verozaru Inc.), code signing
#   tsa.pem tsa.key      "Vostrel Test Time Stamping", time stamping only
#
#   tools/forged-authority.sh OUTDIR GENUINE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/codesign-authority.sh" "${1:?usage: forged-authority.sh OUTDIR GENUINE_DIR}" \
  --imitate "${2:?usage: forged-authority.sh OUTDIR GENUINE_DIR}" \
  "maker=/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test" \
  "tsa=/CN=Vostrel Test Time Stamping"
