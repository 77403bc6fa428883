#!/usr/bin/env bash
# Installs what the build needs on a Debian machine, and nothing that is
# already there. Usage: install-deps.sh [--list] linux|tests|dist|windows|fuzz|tsan
# (--list prints the step's packages and installs nothing).
set -euo pipefail

list=0
if [ "${1:-}" = "--list" ]; then
  list=1
  shift
fi

linux=(g++-multilib cmake ninja-build pkgconf libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386)
# For the tests only, so that `make demo` goes without them: tshark, can-utils
# (log2long) and python-can read back candrv's logs and captures, and
# python-can writes logs for it to replay; man shows candrv's manual page;
# tmux is the terminal in which candrv top is watched; clang-format-14
# checks the house style. Every program that a
# test runs is in tests/kit/test_programs.py, which checks it against these.
tests=(tshark can-utils python3-can man-db groff-base tmux clang-format-14)
# The release packages: dpkg-shlibdeps computes the .deb's dependencies, and
# lintian checks the packages as Debian's archive would.
dist=(dpkg-dev lintian)
# clang and the host's 32-bit gcc compile the public headers as hosts do;
# python3-can talks to candrv.exe serve under Wine.
windows=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32:i386 clang-14 g++-multilib
         python3-can)
# clang with libFuzzer and the sanitizer runtimes, over the i386 libstdc++.
fuzz=(clang-14 libclang-rt-14-dev g++-multilib cmake ninja-build)
# The thread sanitizer's build is 64-bit (there is no 32-bit one).
tsan=(g++ libtsan2 cmake ninja-build libgtest-dev:amd64 libgmock-dev:amd64)

case "${1:-linux}" in
  linux) wanted=("${linux[@]}") ;;
  tests) wanted=("${tests[@]}") ;;
  dist) wanted=("${dist[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  fuzz) wanted=("${fuzz[@]}") ;;
  tsan) wanted=("${tsan[@]}") ;;
  *) echo "usage: $0 [--list] linux|tests|dist|windows|fuzz|tsan" >&2; exit 2 ;;
esac
if [ $list -eq 1 ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
