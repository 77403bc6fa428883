#!/usr/bin/env bash
# candrv's output, case by case: a case runs candrv with its arguments and
# matches what it printed (standard output and error together) against a
# Perl pattern over the whole output: . spans lines, \A and \z are its ends.
# Usage: outputs.sh SET DIR CANDRV...; SET is "portable" for the cases that
# run under Wine too (CANDRV is then the emulator and candrv.exe), or "all".
set -uo pipefail
set=$1
dir=$2
shift 2
candrv=("$@")
failures=0
wine=false
[[ "${candrv[*]}" == *wine* ]] && wine=true
case_() { # NAME PATTERN ARGUMENTS...
  local name=$1 pattern=$2
  shift 2
  pattern=${pattern//$'\n'/\\n} # grep takes one line of pattern
  # Under Wine lines end in CR LF, and Wine may print lines of its own before
  # the tool's: a start of the output is then a start of a line.
  $wine && pattern=${pattern/#\\A/(?:\\A|\\n)}
  "${candrv[@]}" "$@" 2>&1 | tr -d '\r' > "$dir/$name.out"
  if ! grep -Pzq -- "(?s)$pattern" "$dir/$name.out"; then
    echo "case $name (candrv $*) printed:"
    cat "$dir/$name.out"
    failures=$((failures + 1))
  fi
}

case_ list '3      0x00000008  Channel 4  59       1     1   251   500 kbit/s  62 %    can3        0\n' list
case_ trace 'canio_build_channel_list fresh already' --trace list
case_ demo '1\. The channel table.*0      0x00000001  Channel 1  59       0     0   251.*
2\. A port over two channels.*bit timing: tseg1 4, tseg2 3, sjw 1, sam 1, 8 quanta, sample point 62 %.*
3\. Traffic in real time.*RX_MSG c=1, t=[0-9]+, id=0100 l=4, CAFE0001 tid=00.*RX_MSG c=0, t=[0-9]+, id=0210 l=2, 01AA TX tid=01.*
4\. A fault.*busStatus= BUSOFF, txErrCnt=255.*busStatus= ACTIVE, txErrCnt=0.*id=0321 l=2, 600D TX tid=0A.*
5\. An overrun.*holds 16 of them, 400#00 to 400#0F.*id=0401 l=1, 01 OVERRUN tid=00.*ovr=4.*
6\. A classic measurement.*8 received, 2 transmitted.*timer tick.*
7\. Summary
   frames sent 25, received [0-9]+, echoed 25, lost 0; 4 dropped.*million events per second' demo
case_ send 'RX_MSG c=0, t=[0-9]+, id=07FF l=0,  REMOTE_FRAME TX tid=01' send -c 0 '7FF#R'
# In virtual time, a dump is the same on every run; the clocks reset together
# give the frame one time on both channels.
case_ dump_virtual '\ARX_MSG c=0, t=10000, id=0123 l=2, 0A0B tid=00
RX_MSG c=1, t=10000, id=0123 l=2, 0A0B tid=00
RX_MSG c=0, t=15000, id=98FF0001 l=1, 01 tid=00
RX_MSG c=1, t=15000, id=98FF0001 l=1, 01 tid=00
TIMER t=20000
RX_MSG c=0, t=20000, id=0123 l=2, 0A0B tid=00
RX_MSG c=1, t=20000, id=0123 l=2, 0A0B tid=00
\z' dump --virtual -T 0.2 -c 0x3 --timer 200 --node '123#0A0B/100' --node '18FF0001#01/150'
if [ "$set" = portable ]; then
  [ "$failures" -eq 0 ]
  exit
fi

# The rest of the tool's commands.
case_ dump_count '\A\(0\.100000\) can0 123#0A0B\n\(0\.100000\) can1 123#0A0B\n\z' \
  dump --virtual -L -n 2 -T 1 -c 0x3 --node '123#0A0B/100'
# -n counts what the log writes, not the timer ticks it leaves out.
case_ dump_count_logged '\A(\(0\.[0-9]{6}\) can0 123#00\n){3}\z' \
  dump --virtual -L -n 3 -T 1 -c 0x1 --timer 1 --node '123#00/100'
example_bench=$(dirname "$0")/../../tools/example.bench
case_ bench_list '1      0x00000002  Engine B  59       0     1   251   500 kbit/s  62 %    can1        0\n.*Body B    59       1     1   251   500 kbit/s  62 %    can3        1\n' \
  --bench "$example_bench" list
case_ bench_traffic 'RX_MSG c=3, t=100000, id=03A0 l=1, 01 tid=00
RX_MSG c=3, t=100000, type=0000,  ERROR_FRAME tid=00
\z' --bench "$example_bench" dump --virtual -T 1 -c 0x8
case_ bench_busoff 'id=98FEF100 l=2, 00FF tid=00\nCHIP_STATE c=1, t=200000, busStatus= BUSOFF, txErrCnt=255, rxErrCnt=0\n\z' \
  --bench "$example_bench" dump --virtual -T 2 -c 0x2
# Error frames in the log in SocketCAN's form, with what the chip state says:
# after its bus-off, channel 1's carry the bus-off class and its counters.
printf 'driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0\nnode bus=0 frame=error every=100ms\nbusoff MVKA0b at=150ms\n' \
  > "$dir/busoff.bench"
case_ error_frames '\A\(0\.100000\) can1 20000080#0000000000000000\n\(0\.200000\) can1 200002C0#000000000000FF00\n\z' \
  --bench "$dir/busoff.bench" dump --virtual -L -T 0.2 -c 0x2
# A bad bench file: its name, line and fault, and nothing runs.
printf 'driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0\nnode bus=0 frame=123#0A0B every=10 ms\n' > "$dir/candrv-bad.bench"
case_ bad_bench "\\Acandrv dump: the bench file is not loaded: .*candrv-bad.bench, line 3: 'ms' after the name=value fields\\n\\z" \
  --bench "$dir/candrv-bad.bench" dump --virtual -T 1
for command in list send dump replay measure timing assign assignments demo perf serve; do
  case_ "help_$command" "\\Ausage: candrv $command.*\\nexamples?:\\n  candrv " "$command" --help
done
case_ help_command '\Ausage: candrv replay' help replay
case_ bad_frame "bad frame 'zz'" send zz
case_ timing 'tseg1 4, tseg2 3, sjw 1, sam 1, 8 quanta, sample point 62 %, prescaler 2' timing 500000
rm -f "$dir/candrv-registry.txt" "$dir/candrv-no-registry.txt"
case_ assign 'Ostrin 1 -> hwType 59, hwIndex 1, hwChannel 0' --registry "$dir/candrv-registry.txt" assign Ostrin 1 2
case_ assignments 'Ostrin 1 -> hwType 59, hwIndex 1, hwChannel 0 \(index 2, Channel 3\)' \
  --registry "$dir/candrv-registry.txt" assignments Ostrin
printf 'key SOFTWARE\\X\nvalue SOFTWARE\\X|v|four|01\n' > "$dir/candrv-bad-registry.txt"
case_ bad_registry "candrv list: the registry file is not loaded: .*candrv-bad-registry.txt, line 2: the type 'four' is not" \
  --registry "$dir/candrv-bad-registry.txt" list
case_ measure '0.00150  1     txrq  7FF       8    11 22 33 44 55 66 77 88\n.*\n25 events: 8 received, 2 transmitted, 2 transmit requests, 3 error frames, 6 chip states, 2 statistics, 2 timer ticks' \
  --registry "$dir/candrv-no-registry.txt" measure
case_ measure_extended '0.00200  4                          statistics: 2 std, 1 ext, 0 std remote, 1 ext remote, 2 error frames, 0 overruns, load 1200\n.*\n49 events: 18 received' \
  --registry "$dir/candrv-no-registry.txt" measure -x
[ "$failures" -eq 0 ]
