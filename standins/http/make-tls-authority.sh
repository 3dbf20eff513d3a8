#!/usr/bin/env bash
# Makes the TLS test authority and the server certificates the HTTPS stand-in
# serves. Only TLS: code signing has an authority of its own.
#
#   make-tls-authority.sh OUTDIR
#
# OUTDIR receives (PEM unless named .der):
#   root.pem root.der root.key          "Vostrel Test TLS Root CA" (planted in the
#                                       prefix's LocalMachine Root store)
#   localhost.pem localhost.key         localhost, issued by the root (chain in .pem)
#   wronghost.pem wronghost.key         "wronghost.invalid", issued by the root
#   expired.pem expired.key             localhost, issued by the root, expired 2020
#   untrusted-root.pem                  "Vostrel Test TLS Untrusted CA" (never planted)
#   untrusted.pem untrusted.key         localhost, issued by the untrusted root
#
# A second run keeps what is there while the root and the localhost certificate
# stay valid for another day; otherwise it makes everything afresh.
set -euo pipefail

out=${1:?usage: make-tls-authority.sh OUTDIR}
mkdir -p "$out"
cd "$out"

if [ -f root.der ] && [ -f localhost.pem ] && [ -f untrusted.pem ] && [ -f expired.pem ] &&
   [ -f wronghost.pem ] &&
   openssl x509 -in root.pem -noout -checkend 86400 >/dev/null 2>&1 &&
   openssl x509 -in localhost.pem -noout -checkend 86400 >/dev/null 2>&1; then
  echo "TLS test authority: kept in $out"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_root() {  # name keyfile certfile
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 60 -subj "/O=Vostrel Tests/CN=$1" \
    -keyout "$2" -out "$3" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# issue NAME CA-CERT CA-KEY OUT-STEM [startdate enddate]
issue() {
  local host=$1 cacert=$2 cakey=$3 stem=$4
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/O=Vostrel Tests/CN=$host" \
    -keyout "$stem.key" -out "$work/$stem.csr" 2>/dev/null
  cat >"$work/$stem.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:$host
EOF
  if [ $# -ge 6 ]; then
    # openssl x509 cannot date a certificate in the past; the ca command can.
    mkdir -p "$work/ca"
    : >"$work/ca/index.txt"
    cat >"$work/ca.cnf" <<EOF
[ca]
default_ca = test
[test]
database = $work/ca/index.txt
new_certs_dir = $work/ca
serial = $work/ca/serial
default_md = sha256
policy = anything
copy_extensions = none
[anything]
organizationName = optional
commonName = supplied
EOF
    openssl rand -hex 8 >"$work/ca/serial"
    openssl ca -batch -notext -config "$work/ca.cnf" -cert "$cacert" -keyfile "$cakey" \
      -startdate "$5" -enddate "$6" -extfile "$work/$stem.ext" \
      -in "$work/$stem.csr" -out "$work/$stem.crt" 2>/dev/null
  else
    openssl x509 -req -sha256 -days 30 -in "$work/$stem.csr" -CA "$cacert" -CAkey "$cakey" \
      -set_serial "0x$(openssl rand -hex 8)" -extfile "$work/$stem.ext" \
      -out "$work/$stem.crt" 2>/dev/null
  fi
  cat "$work/$stem.crt" "$cacert" >"$stem.pem"
}

make_root "Vostrel Test TLS Root CA" root.key root.pem
openssl x509 -in root.pem -outform DER -out root.der
make_root "Vostrel Test TLS Untrusted CA" "$work/untrusted-root.key" untrusted-root.pem

issue localhost root.pem root.key localhost
issue wronghost.invalid root.pem root.key wronghost
issue localhost root.pem root.key expired 20200101000000Z 20200201000000Z
issue localhost untrusted-root.pem "$work/untrusted-root.key" untrusted
chmod 600 ./*.key
echo "TLS test authority: made in $out"
