#!/usr/bin/env bash
# Installs what the cross-build and the Wine test runs need on a Debian host and
# fetches the third-party sources from Debian's source packages into a cache.
# Idempotent: a second run touches neither apt nor the network.
set -euo pipefail

DEPS_DIR=${1:?usage: setup-host.sh DEPS_DIR}
mkdir -p "$DEPS_DIR"
# Several build trees may share one cache (a link to it): one set-up at a time,
# or one run's clean-up removes what another is fetching.
exec 9>"$DEPS_DIR/.setup.lock"
flock 9

PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 cmake make
          googletest dpkg-dev tcl xvfb x11-apps imagemagick fonts-ipafont-gothic fonts-wine
          python3-pefile liblnk-utils sqlite3 file clang libclang-rt-dev python3 openssl osslsigncode
          python3-cryptography
          g++-mingw-w64-i686-posix
          # The real web server of the network tests, run as the tests' own processes.
          nginx php-fpm)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# A deb-src entry mirrors the machine's own binary sources, so no host name
# lives in this repository.
SRC_LIST=/etc/apt/sources.list.d/vostrel-deb-src.sources
need_src=0
for s in sqlite3 tinyxml pugixml; do
  [ -f "$DEPS_DIR/$s.stamp" ] || need_src=1
done

if [ ${#missing[@]} -gt 0 ] || { [ $need_src = 1 ] && [ ! -f "$SRC_LIST" ]; }; then
  if [ $need_src = 1 ] && [ ! -f "$SRC_LIST" ]; then
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      [ "$f" = "$SRC_LIST" ] && continue
      # deb822 stanzas: keep those of type deb, restate them as deb-src.
      awk 'BEGIN{RS="";ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \n]|$)/ {gsub(/Types:[^\n]*/,"Types: deb-src"); print}' "$f" >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/tmp/vostrel-src.list || true
      if [ -s /tmp/vostrel-src.list ]; then $SUDO cp /tmp/vostrel-src.list /etc/apt/sources.list.d/vostrel-deb-src.list; fi
    fi
    if [ -s "$tmp" ]; then $SUDO cp "$tmp" "$SRC_LIST"; fi
    rm -f "$tmp"
  fi
  $SUDO apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

fetch_source() {
  local pkg=$1
  [ -f "$DEPS_DIR/$pkg.stamp" ] && return 0
  (cd "$DEPS_DIR" && rm -rf "$pkg-src" && mkdir "$pkg-src" && cd "$pkg-src" && apt-get source -q "$pkg" >/dev/null)
  local dir
  dir=$(find "$DEPS_DIR/$pkg-src" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [ -n "$dir" ] || { echo "apt-get source $pkg unpacked nothing" >&2; exit 1; }
  rm -rf "$DEPS_DIR/$pkg"
  mv "$dir" "$DEPS_DIR/$pkg"
  rm -rf "$DEPS_DIR/$pkg-src"
  touch "$DEPS_DIR/$pkg.stamp"
}

fetch_source sqlite3
fetch_source tinyxml
fetch_source pugixml

# The amalgamation is generated from the source tree (needs tclsh).
if [ ! -f "$DEPS_DIR/sqlite-amalgamation/sqlite3.c" ]; then
  rm -rf "$DEPS_DIR/sqlite-build"
  mkdir -p "$DEPS_DIR/sqlite-build"
  (cd "$DEPS_DIR/sqlite-build" && "$DEPS_DIR/sqlite3/configure" >/dev/null && make -j"$(nproc)" sqlite3.c >/dev/null)
  mkdir -p "$DEPS_DIR/sqlite-amalgamation"
  cp "$DEPS_DIR/sqlite-build/sqlite3.c" "$DEPS_DIR/sqlite-build/sqlite3.h" "$DEPS_DIR/sqlite-amalgamation/"
  [ -f "$DEPS_DIR/sqlite-build/sqlite3ext.h" ] && cp "$DEPS_DIR/sqlite-build/sqlite3ext.h" "$DEPS_DIR/sqlite-amalgamation/" || true
fi

# A real third-party signed PE file for the signature tests: Debian's signed
# fallback boot loader, taken out of its package and never installed.
if [ ! -f "$DEPS_DIR/signed-sample/fbx64.efi.signed" ]; then
  rm -rf "$DEPS_DIR/signed-sample.tmp" && mkdir -p "$DEPS_DIR/signed-sample.tmp"
  (cd "$DEPS_DIR/signed-sample.tmp" &&
   { apt-get download -q shim-helpers-amd64-signed >/dev/null 2>&1 ||
     { $SUDO apt-get update -q >/dev/null && apt-get download -q shim-helpers-amd64-signed >/dev/null 2>&1; }; } &&
   dpkg-deb -x shim-helpers-amd64-signed_*.deb x)
  mkdir -p "$DEPS_DIR/signed-sample"
  cp "$DEPS_DIR/signed-sample.tmp/x/usr/lib/shim/fbx64.efi.signed" "$DEPS_DIR/signed-sample/"
  rm -rf "$DEPS_DIR/signed-sample.tmp"
fi
