#!/usr/bin/env bash
# The last line of `make test`: what every configuration passed of its tests,
# from the results that ctest wrote (build/<preset>/test-results.xml); a
# configuration without results did not get as far as its tests. MPX_DIST,
# when set, is how the release packages' test went (passed or FAILED).
# Usage: test_summary.sh PRESET...
set -uo pipefail
parts=() total=0 failed=0 missing=0
attribute() { grep -o -m1 "$1=\"[0-9]*\"" "$2" | grep -o '[0-9]*'; }
for preset in "$@"; do
  results=build/$preset/test-results.xml
  if [ ! -f "$results" ]; then
    parts+=("$preset not run")
    missing=$((missing + 1))
    continue
  fi
  tests=$(attribute tests "$results") failures=$(attribute failures "$results")
  parts+=("$preset $((tests - failures))/$tests")
  total=$((total + tests)) failed=$((failed + failures))
done
dist_failed=0
if [ -n "${MPX_DIST:-}" ]; then
  parts+=("release packages $MPX_DIST")
  [ "$MPX_DIST" = passed ] || dist_failed=1
fi
summary=$(IFS=,; echo "${parts[*]}" | sed 's/,/, /g')
if [ "$failed" -eq 0 ] && [ "$missing" -eq 0 ] && [ "$dist_failed" -eq 0 ]; then
  echo "make test: all $total tests passed ($summary)"
else
  echo "make test: FAILED: $failed of $total tests failed, configurations not run: $missing ($summary)"
fi
