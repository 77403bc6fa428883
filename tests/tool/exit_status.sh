#!/usr/bin/env bash
# candrv's exit status: 0 ok, 1 a failure (standard error names the failing
# call and its status text, and standard output stays empty), 2 a command
# line it cannot follow; output that cannot be written is a failure, a reader
# that goes ends the command quietly. Usage: exit_status.sh CANDRV DIR
set -uo pipefail
candrv=$1
dir=$2
printf 'driver MVKZ timers=0\ncard MVKZ 0 hwtype=59 hwindex=0\n' > "$dir/no-timer.bench"
failures=0
out=$dir/out.txt
expect() { # STATUS STDERR-PATTERN ARGUMENTS...
  local status=$1 pattern=$2
  shift 2
  "$candrv" "$@" > "$out" 2> "$dir/err.txt"
  local got=$?
  if [ "$got" -ne "$status" ] || { [ -n "$pattern" ] && ! grep -q -- "$pattern" "$dir/err.txt"; } ||
     { [ "$status" -ne 0 ] && [ -f "$out" ] && [ -s "$out" ]; }; then
    echo "candrv $*: status $got (wanted $status), stderr: $(cat "$dir/err.txt")"
    failures=$((failures + 1))
  fi
}
expect 0 '' timing 500000
expect 1 '^candrv dump: ncdSetTimerRate failed: VERROR$' --bench "$dir/no-timer.bench" dump --virtual -T 0.1 --timer 10
expect 1 '^candrv send: no channel with index 9' send -c 9 123#00
expect 1 '^candrv replay: the log .*missing.log cannot be read$' replay "$dir/missing.log"
expect 2 '^candrv dump: dump does not know' dump --bogus
expect 2 '^candrv dump: --virtual needs -T or -n' dump --virtual
expect 2 "^candrv send: bad frame 'zz'" send zz
expect 2 '^candrv: unknown command frob' frob
expect 2 '^candrv: --bench needs a FILE' --bench
# No value that does not fit goes through as another.
expect 2 "^candrv dump: -c takes channel indexes or canN names, comma-separated (0,2 or can0,can2), not '0x1'" dump -c 0x1
expect 2 "^candrv dump: the node's period must be a time such as 250us, 100ms or 2.5s (1 us to 4294 s), not '5000000'" \
  dump --node 123#00/5000000
expect 2 '^candrv dump: --timer takes 1 to 42949672 ms (without --timer there are no timer ticks)' dump --timer 0
expect 2 "^candrv dump: a filter is ID:MASK, ID~MASK or #ERRORMASK in hex (123:7FF), or j to join them, not '12G:7FF'" \
  dump can0,12G:7FF
expect 2 "^candrv dump: -t takes a, A, d or z, not 'x'" dump -t x
expect 2 '^candrv dump: --queue takes 16 to 1048576 events, not 8 ' dump --queue 8
# -a and -x belong to the screen form (-x to the log's too), as candump's do.
for form in '-L -t a' '-l -a' '-L -a' '-w x.pcap -x' '-l --candump'; do
  # shellcheck disable=SC2086 # the form is words
  expect 2 '^candrv dump: -L, -l, --candump (or -t, -a, -x) and -w are outputs of their own' dump $form
done
expect 2 "^candrv gen: -I takes r (random), i (incrementing) or a hex identifier" gen -I 12G
expect 2 "^candrv gen: a standard identifier is at most 7FF (-e for extended ones)" gen -I 800
expect 1 '^candrv gen: no channel with index 9' gen --virtual -n 1 -c 0,9
expect 2 '^candrv gen: gen takes its channels once: one LIST, as an argument or with -c' gen can0 -c 1
expect 2 '^candrv gen: --burst takes a count of frames from 1 up' gen --burst 0
# Events lost to a full receive queue: a capture with holes is a failure.
expect 1 '^candrv dump: events lost to overruns: can0 4, can1 4 (the receive queue of 16 events was full' \
  dump --virtual -T 0.002 -c 0,1 --queue 16 --node 123#/10us -w "$dir/holes.pcap"
printf '(1.000000) can0 123#00\n(1.5) can0 123#00\n' > "$dir/bad.log"
expect 1 "bad.log, line 2: the time is seconds and six digits" replay --virtual "$dir/bad.log"
printf '(1.000000) can0 123#00\n(1.000001) can0 123##1AA\n' > "$dir/fd.log"
expect 1 "fd.log, line 2: a CAN FD frame (##)" replay --virtual "$dir/fd.log"
printf '(1.000000) vcan0 123#00\n' > "$dir/vcan.log"
expect 1 "vcan.log, line 1: the interface 'vcan0' is no canN .*can0=vcan0" replay --virtual "$dir/vcan.log"
expect 2 "^candrv replay: a mapping is DEST=SOURCE" replay --virtual vcan0=can1 "$dir/vcan.log"
expect 1 "^candrv replay: no channel with index 7" replay --virtual can7=vcan0 "$dir/vcan.log"

# A full disk: every output is checked.
out=/dev/full
printf '(1.000000) can0 123#00\n' > "$dir/one.log"
expect 1 '^candrv dump: writing standard output failed: No space left on device$' dump --virtual -L -T 1 --node 123#00/10
expect 1 '^candrv replay: writing standard output failed' replay --virtual -L "$dir/one.log"
expect 1 '^candrv send: writing standard output failed' send 123#00
expect 1 '^candrv list: writing standard output failed' list
expect 1 '^candrv: writing standard output failed' help
# A reader that closes the pipe ends the dump at once, quietly.
lines=$("$candrv" dump --virtual -L -T 100 --node 123#00/1 2> "$dir/err.txt" | head -n 2 | wc -l)
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] || [ "$lines" -ne 2 ] || [ -s "$dir/err.txt" ]; then
  echo "dump | head: status $status, $lines lines, stderr: $(cat "$dir/err.txt")"
  failures=$((failures + 1))
fi
# perf --check: status 1 exactly when the table shows a target missed.
"$candrv" perf --check > "$dir/perf.txt" 2>&1
status=$?
if [ "$status" -ne "$(grep -q MISSED "$dir/perf.txt" && echo 1 || echo 0)" ]; then
  echo "perf --check: status $status for:"; cat "$dir/perf.txt"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
