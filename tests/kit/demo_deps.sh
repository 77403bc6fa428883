#!/bin/sh
# `make demo` installs what the demo needs and none of the packages that only
# the tests use (tshark and the like).
#   usage: demo_deps.sh SOURCE (the folder of the Makefile)
set -eu
cd "$1"
steps=$(make -n demo | sed -n 's|.*scripts/install-deps.sh \([a-z-]*\).*|\1|p')
[ -n "$steps" ] || { echo "make demo installs nothing" >&2; exit 1; }
demo=$(for step in $steps; do scripts/install-deps.sh --list "$step"; done | sort -u)
tests_only=$(scripts/install-deps.sh --list tests | sort -u)
for package in g++-multilib cmake; do
  echo "$demo" | grep -qx "$package" || { echo "make demo does not install $package" >&2; exit 1; }
done
both=$(printf '%s\n' "$demo" | grep -Fx "$tests_only" || true)
if [ -n "$both" ]; then
  echo "make demo installs packages that only the tests use:" $both >&2
  exit 1
fi
