#!/usr/bin/env bash
# Long fuzz runs (make fuzz-long): every target of build/fuzz for SECONDS
# seconds, JOBS targets at a time. Each grows its corpus in
# build/fuzz/corpus/<target> from the committed seeds, keeps a crash as
# build/fuzz/crashes/<target>/crash-*, and logs to build/fuzz/long/<target>.log.
# Usage: fuzz/long.sh [SECONDS] [JOBS]
set -euo pipefail
seconds=${1:-3600}
jobs=${2:-4}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz

run_one() {
  local t=$1
  mkdir -p "$build/corpus/$t" "$build/crashes/$t" "$build/long"
  if "$build/bin/$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
      "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/long/$t.log" 2>&1; then
    echo "$t: clean, $(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$build/long/$t.log" | grep -o '[0-9]*$') exec/s"
  else
    echo "$t: FAILED, see $build/long/$t.log and $build/crashes/$t/"
    return 1
  fi
}
export -f run_one
export seconds root build

targets=$(cd "$build/bin" && ls -- *_fuzz)
echo "$targets" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
