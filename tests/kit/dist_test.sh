#!/bin/sh
# The release packages as their users meet them. The win32 zip: unpacked, an
# example built against it with the cross compiler and the archive's own
# toolchain file, and run under Wine on the archive's simulated-driver DLL,
# as the archive's candrv.exe is. The Debian package: unpacked into a scratch
# root (dpkg -x), an example built against it with pkg-config and another
# with find_package, both run, and its candrv too.
#   usage: dist_test.sh DIST (the folder that make dist fills)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dist=$(cd "$1" && pwd)
work=$dist/test
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "dist_test: $*" >&2
  exit 1
}

# The one package that matches a pattern.
one() {
  [ $# -eq 1 ] && [ -f "$1" ] || fail "not one package in $dist matches $(basename "$1")"
  echo "$1"
}

# has ROOT FILE...: every file is in the unpacked package.
has() {
  root=$1
  shift
  for f; do
    [ -e "$root/$f" ] || fail "the package lacks $f"
  done
}

# run PATTERNS COMMAND...: the command ends with 0 and its output matches
# every pattern (joined by |).
run() {
  expect=$1
  shift
  command=$(printf '%s|' "$@")
  cmake -DCOMMAND="${command%|}" -DEXPECT="$expect" -P "$here/kit_run.cmake" >"$work/run.log" 2>&1 ||
    { cat "$work/run.log"; fail "$*"; }
}

# build SOURCE BINARY TOOLCHAIN FIND: the examples as an outside project.
build() {
  cmake -DSOURCE="$1" -DBINARY="$2" -DGENERATOR=Ninja -DTOOLCHAIN="$3" -DFIND="$4" -DLINK_FLAGS= \
        -P "$here/kit_build.cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building $1"; }
}

monitor='ncdOpenPort +-> VSUCCESS|2 event\(s\) received|ncdCloseDriver +-> VSUCCESS'
measure='dvMeasureInit +-> ok|4 event\(s\) received|dvMeasureStop +-> ok'
channels='Channel 1 .* can0 |Channel 4 .* can3 '

# --- the win32 zip ---
zip=$(one "$dist"/mirvak_pellox-*-win32.zip)
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
top=$work/zip/$(basename "$zip" .zip)
package=$top/lib/cmake/mirvak_pellox
has "$top" bin/mirvak_pellox.dll lib/mirvak_pellox.lib include/mirvak_pellox/mirvak_pellox.h \
    include/mirvak_pellox/ncd.h include/mirvak_pellox/dv.h lib/cmake/mirvak_pellox/mirvak_pellox-config.cmake \
    lib/cmake/mirvak_pellox/mingw-i686.cmake sim/bin/mirvak_pellox.dll sim/bin/candrv.exe README.md example.bench \
    examples/CMakeLists.txt examples/ncd_monitor.c
# The DLL of real hardware at the top; the simulated driver's, with its
# control API, beside candrv.exe only.
exports() { i686-w64-mingw32-objdump -p "$1" | grep -c 'simdrv_' || true; }
[ "$(exports "$top/bin/mirvak_pellox.dll")" -eq 0 ] || fail "bin/mirvak_pellox.dll is the simulated driver's"
[ "$(exports "$top/sim/bin/mirvak_pellox.dll")" -gt 0 ] || fail "sim/bin/mirvak_pellox.dll is not the simulated driver's"

build "$top/examples" "$work/zip-examples" "$package/mingw-i686.cmake" "-Dmirvak_pellox_DIR=$package"
cp "$top/sim/bin/mirvak_pellox.dll" "$work/zip-examples/"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
"$here/../support/wine_server.sh" start
trap '"$here/../support/wine_server.sh" stop' EXIT
run "$monitor" wine "$work/zip-examples/ncd_monitor.exe" 2
run "$measure" wine "$work/zip-examples/dv_measure.exe" 4
run "$channels" wine "$top/sim/bin/candrv.exe" list

# --- the Debian package ---
deb=$(one "$dist"/mirvak-pellox_*_i386.deb)
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package Architecture)" = "$(printf 'Package: mirvak-pellox\nArchitecture: i386')" ] ||
  fail "$(basename "$deb") is not the package mirvak-pellox for i386"
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
soname=libmirvak_pellox.so.${version%%.*}
has "$usr" lib/$soname lib/libmirvak_pellox.so include/mirvak_pellox/mirvak_pellox.h \
    include/mirvak_pellox/simdrv.h lib/pkgconfig/mirvak_pellox.pc lib/cmake/mirvak_pellox/mirvak_pellox-config.cmake \
    lib/cmake/mirvak_pellox/linux-i686.cmake bin/candrv share/man/man1/candrv.1 \
    share/doc/mirvak_pellox/README.md share/doc/mirvak_pellox/examples/ncd_monitor.c

examples=$usr/share/doc/mirvak_pellox/examples
cmake -DSOURCE="$examples" -DPCDIR="$usr/lib/pkgconfig" -DOUTPUT="$work/ncd_monitor" -DSONAME="$soname" \
      -P "$here/kit_pkg_config.cmake" || fail "building ncd_monitor with pkg-config"
run "$monitor" "$work/ncd_monitor" 2
build "$examples" "$work/deb-examples" "$usr/lib/cmake/mirvak_pellox/linux-i686.cmake" "-DCMAKE_PREFIX_PATH=$usr"
run "$measure" "$work/deb-examples/dv_measure" 4
run "$channels" "$usr/bin/candrv" list

echo "dist_test: $(basename "$zip") and $(basename "$deb") pass"
