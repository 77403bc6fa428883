#!/bin/sh
# The release packages as their users meet them. The win32 zip: unpacked, an
# example built against it with the cross compiler and the archive's own
# toolchain file, and run under Wine on the archive's simulated-driver DLL,
# as the archive's candrv.exe is. The Debian packages as a packager expects
# them: lintian finds no fault in them; the library, the -dev package and
# candrv each hold their own part, with versioned dependencies, a copyright
# file and a gzipped changelog; candrv has no run path and a gzipped page.
# Then unpacked into one scratch root (dpkg -x), an example built against
# them with pkg-config and another with find_package, both run, and candrv
# too.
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

# --- the Debian packages ---
library=$(one "$dist"/libmirvak-pellox[0-9]*_*_i386.deb)
dev=$(one "$dist"/libmirvak-pellox-dev_*_i386.deb)
tool=$(one "$dist"/candrv_*_i386.deb)
version=$(dpkg-deb -f "$library" Version)
soname=libmirvak_pellox.so.${version%%.*}
library_package=libmirvak-pellox${version%%.*}

# Kept warnings, each for its reason:
#   copyright-without-copyright-notice: the sources carry no copyright notice
#     or year, and the copyright file says so rather than make one up;
#   maintscript-calls-ldconfig: CPack writes ldconfig into the library's
#     postinst and postrm whenever it writes a shlibs file; the trigger does
#     the work, the calls are only redundant;
#   pkg-config-unavailable-for-cross-compilation: the .pc file is in
#     /usr/lib/pkgconfig, where the pkg-config of an amd64 machine with i386
#     added finds it (as the README builds a host), and not in the i386
#     multiarch folder, which only i686-linux-gnu-pkg-config reads.
lintian --allow-root --fail-on error,warning \
        --suppress-tags copyright-without-copyright-notice,maintscript-calls-ldconfig,pkg-config-unavailable-for-cross-compilation \
        "$library" "$dev" "$tool" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian finds faults"; }

# field DEB NAME: a control field of a package.
field() { dpkg-deb -f "$1" "$2"; }
# holds DEB FILE...: every file is in that package (paths below /usr).
holds() {
  deb=$1
  shift
  dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
  for f; do
    grep -qx "./usr/$f" "$work/contents" || fail "$(basename "$deb") lacks /usr/$f"
  done
}
for deb in "$library" "$dev" "$tool"; do
  package=$(field "$deb" Package)
  [ "$(field "$deb" Architecture)" = i386 ] || fail "$package is not for i386"
  [ "$(field "$deb" Version)" = "$version" ] || fail "$package is not version $version"
  holds "$deb" "share/doc/$package/copyright" "share/doc/$package/changelog.gz"
  dpkg-deb --fsys-tarfile "$deb" | tar xO "./usr/share/doc/$package/copyright" | head -1 |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package's copyright file is not in the machine-readable format"
done
[ "$(field "$library" Package)" = "$library_package" ] || fail "the library's package is not named after $soname"
holds "$library" "lib/$soname"
holds "$dev" lib/libmirvak_pellox.so include/mirvak_pellox/mirvak_pellox.h include/mirvak_pellox/simdrv.h \
      lib/pkgconfig/mirvak_pellox.pc lib/cmake/mirvak_pellox/mirvak_pellox-config.cmake \
      lib/cmake/mirvak_pellox/linux-i686.cmake share/doc/libmirvak-pellox-dev/README.md \
      share/doc/libmirvak-pellox-dev/examples/ncd_monitor.c
holds "$tool" bin/candrv share/man/man1/candrv.1.gz share/doc/candrv/README.md share/doc/candrv/example.bench
for deb in "$dev" "$tool"; do
  if dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -q "/$soname"; then
    fail "$soname is in $(basename "$deb") too"
  fi
done

# Depends: the C and C++ runtimes from the versions the binaries need, and
# the library of this very build.
depends_on() {
  field "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qx "$2" || fail "$(basename "$1") does not depend on $2"
}
for runtime in libc6 libstdc++6; do
  depends_on "$library" "$runtime (>= [0-9.]*)"
  depends_on "$tool" "$runtime (>= [0-9.]*)"
done
depends_on "$dev" "$library_package (= $version)"
depends_on "$tool" "$library_package (= $version)"
dpkg-deb --ctrl-tarfile "$library" | tar xO ./shlibs |
  grep -qx "libmirvak_pellox ${version%%.*} $library_package (>= $version)" || fail "the library's shlibs file"

root=$work/root
for deb in "$library" "$dev" "$tool"; do
  dpkg-deb -x "$deb" "$root"
done
usr=$root/usr
# The page as Debian ships it: gzip -9n, so no name and no time in its header.
[ "$(od -An -tx1 -N9 "$usr/share/man/man1/candrv.1.gz" | tr -d ' \n')" = 1f8b08000000000002 ] ||
  fail "candrv.1.gz is not compressed as gzip -9n does"
# In /usr the system's path finds the library: candrv has no run path of its
# own, so here, unpacked elsewhere, it runs with the root's /usr/lib named.
if readelf -d "$usr/bin/candrv" | grep -Eq 'RPATH|RUNPATH'; then
  fail "/usr/bin/candrv has a run path: $(readelf -d "$usr/bin/candrv" | grep -E 'RPATH|RUNPATH')"
fi

examples=$usr/share/doc/libmirvak-pellox-dev/examples
cmake -DSOURCE="$examples" -DPCDIR="$usr/lib/pkgconfig" -DOUTPUT="$work/ncd_monitor" -DSONAME="$soname" \
      -P "$here/kit_pkg_config.cmake" || fail "building ncd_monitor with pkg-config"
run "$monitor" "$work/ncd_monitor" 2
build "$examples" "$work/deb-examples" "$usr/lib/cmake/mirvak_pellox/linux-i686.cmake" "-DCMAKE_PREFIX_PATH=$usr"
run "$measure" "$work/deb-examples/dv_measure" 4
run "$channels" env "LD_LIBRARY_PATH=$usr/lib" "$usr/bin/candrv" list

echo "dist_test: $(basename "$zip"), $(basename "$library"), $(basename "$dev") and $(basename "$tool") pass"
