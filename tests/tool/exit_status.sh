#!/usr/bin/env bash
# candrv's exit status: 0 ok, 1 a failure (standard error names the failing
# call and its status text, and standard output stays empty), 2 a command
# line it cannot follow. Usage: exit_status.sh CANDRV DIR
set -uo pipefail
candrv=$1
dir=$2
printf 'driver MVKZ timers=0\ncard MVKZ 0 hwtype=59 hwindex=0\n' > "$dir/no-timer.bench"
failures=0
expect() { # STATUS STDERR-PATTERN ARGUMENTS...
  local status=$1 pattern=$2
  shift 2
  "$candrv" "$@" > "$dir/out.txt" 2> "$dir/err.txt"
  local got=$?
  if [ "$got" -ne "$status" ] || { [ -n "$pattern" ] && ! grep -q -- "$pattern" "$dir/err.txt"; } ||
     { [ "$status" -ne 0 ] && [ -s "$dir/out.txt" ]; }; then
    echo "candrv $*: status $got (wanted $status), stderr: $(cat "$dir/err.txt")"
    failures=$((failures + 1))
  fi
}
expect 0 '' timing 500000
expect 1 '^candrv dump: ncdSetTimerRate failed: VERROR$' --bench "$dir/no-timer.bench" dump --virtual -T 0.1 --timer 10
expect 1 '^candrv send: no channel with index 9' send -c 9 123#00
expect 1 '^candrv replay: the log .*missing.log cannot be read$' replay "$dir/missing.log"
expect 2 '^candrv dump: dump does not know' dump --bogus
expect 2 '^candrv dump: --virtual needs -T' dump --virtual
expect 2 "^candrv send: bad frame 'zz'" send zz
expect 2 '^candrv: unknown command frob' frob
expect 2 '^candrv: --bench needs a FILE' --bench
printf '(1.000000) can0 123#00\n(1.5) can0 123#00\n' > "$dir/bad.log"
expect 1 "bad.log, line 2: the time is seconds and six digits" replay --virtual "$dir/bad.log"
[ "$failures" -eq 0 ]
