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
   frames sent 26, received [0-9]+, echoed 26, lost 0; 4 dropped.*million events per second' demo
case_ send 'RX_MSG c=0, t=[0-9]+, id=07FF l=0,  REMOTE_FRAME TX tid=01' send -c 0 '7FF#R'
# In virtual time, a dump is the same on every run; the clocks reset together
# give the frame one time on both channels. A frame arrives when it has
# crossed the wire: 132 and 166 us at 500 kbit/s.
case_ dump_virtual '\ARX_MSG c=0, t=10013, id=0123 l=2, 0A0B tid=00
RX_MSG c=1, t=10013, id=0123 l=2, 0A0B tid=00
RX_MSG c=0, t=15016, id=98FF0001 l=1, 01 tid=00
RX_MSG c=1, t=15016, id=98FF0001 l=1, 01 tid=00
TIMER t=20000
RX_MSG c=0, t=20013, id=0123 l=2, 0A0B tid=00
RX_MSG c=1, t=20013, id=0123 l=2, 0A0B tid=00
candrv dump: events lost to overruns: can0 0, can1 0
\z' dump --virtual -T 0.201 -c 0,1 --timer 200 --node '123#0A0B/100' --node '18FF0001#01/150'
# candump's screen form, with the filters of a channel argument: can0 takes
# identifier word 123 under mask 7FF (so also the extended 18FF0123), can1
# all but 100 to 10F and, by #MASK, error frames.
case_ candump_filters '\A  can0  123   \[2\]  0A 0B
  can1  123   \[2\]  0A 0B
  can0  18FF0123   \[1\]  01
  can1  18FF0123   \[1\]  01
  can1  20000080   \[8\]  00 00 00 00 00 00 00 00   ERRORFRAME
  can0       123   \[2\]  0A 0B
  can1       123   \[2\]  0A 0B
candrv dump: events lost to overruns: can0 0, can1 0
\z' dump --virtual --candump -T 0.201 can0,123:7FF can1,100~7F0,#FFFFFFFF \
  --node 123#0A0B/100ms --node 104#01/100ms --node 18FF0123#01/0.15s --node error/150000us
# A queue too small for a millisecond of a full bus (a frame every 90 to 100
# us): each step writes the 16 events it held, the next frame after the loss
# is marked OVERRUN, and the last line counts what each channel lost.
case_ overrun_counted '\A(RX_MSG c=[01], t=[0-9]+, id=0123 l=0,  tid=00\n){16}RX_MSG c=0, t=1[0-9][0-9], id=0123 l=0,  OVERRUN tid=00
(RX_MSG c=[01], t=1[0-9][0-9], id=0123 l=0,  tid=00\n){15}candrv dump: events lost to overruns: can0 4, can1 4 \(the receive queue of 16 events was full; --queue N holds a longer burst\)\n\z' \
  dump --virtual -T 0.002 -c 0,1 --queue 16 --node 123#/10us
if [ "$set" = portable ]; then
  [ "$failures" -eq 0 ]
  exit
fi

# The rest of the tool's commands.
case_ dump_count '\A\(946684800\.100130\) can0 123#0A0B\n\(946684800\.100130\) can1 123#0A0B\ncandrv dump: events lost to overruns: can0 0, can1 0\n\z' \
  dump --virtual -L -n 2 -T 1 -c 0,1 --node '123#0A0B/100'
# -n counts what the log writes, not the timer ticks it leaves out.
case_ dump_count_logged '\A(\(946684800\.[0-9]{6}\) can0 123#00\n){3}candrv dump: events lost to overruns: can0 0\n\z' \
  dump --virtual -L -n 3 -T 1 -c 0 --timer 1 --node '123#00/100'
example_bench=$(dirname "$0")/../../tools/example.bench
case_ bench_list '1      0x00000002  Engine B  59       0     1   251   500 kbit/s  62 %    can1        0\n.*Body B    59       1     1   251   500 kbit/s  62 %    can3        1\n' \
  --bench "$example_bench" list
# At 1 s both nodes of bus 1 are due: the frame that started first ends
# first, the error frame follows it.
case_ bench_traffic 'RX_MSG c=3, t=100011, id=03A0 l=1, 01 tid=00
RX_MSG c=3, t=100015, type=0000,  ERROR_FRAME tid=00
candrv dump: events lost to overruns: can3 0
\z' --bench "$example_bench" dump --virtual -T 1.001 -c can3
# The desk's lone channel: nobody acknowledges, so no echo; its states as
# they change, and the frame said to be unsent (standard error, unbuffered,
# may come first).
case_ lone_channel '\A(?=(?:[^\n]*\n)?CHIP_STATE c=4, t=0, busStatus= ACTIVE WARNING, txErrCnt=96, rxErrCnt=0
CHIP_STATE c=4, t=0, busStatus= PASSIVE, txErrCnt=128, rxErrCnt=0
)(?=(?:[^\n]*\n){0,2}candrv send: 1 frame never went out \(no other node acknowledged it, or the channel is off the bus or silent\); it is dropped as the port closes
)(?:[^\n]*\n){3}\z' --bench "$example_bench" send -c can4 '123#11'
case_ bench_busoff 'id=00C0 l=8, 1122334455667788 tid=00\nCHIP_STATE c=1, t=200000, busStatus= BUSOFF, txErrCnt=255, rxErrCnt=0\ncandrv dump: events lost to overruns: can1 0\n\z' \
  --bench "$example_bench" dump --virtual -T 2 -c can1
# Error frames in the log in SocketCAN's form, with what the chip state says:
# once it is error passive, channel 1's carry the controller class and its
# counters (the node's error frames count in the receive counter).
printf 'driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0\nnode bus=0 frame=error every=100ms\ncounters MVKA0b tx=130 at=150ms\n' \
  > "$dir/busoff.bench"
case_ error_frames '\A\(946684800\.100030\) can1 20000080#0000000000000000\n\(946684800\.150000\) can1 20000284#0020000000008201\n\(946684800\.200030\) can1 20000284#0020000000008201\ncandrv dump: events lost to overruns: can1 0\n\z' \
  --bench "$dir/busoff.bench" dump --virtual -L -T 0.2001 -c can1
# The bus-off itself is an error frame, with the bus-off class and the
# counters, in the log and on the screen, as SocketCAN's drivers send it;
# -e explains each error frame, -x gives its direction.
printf 'driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0\nnode bus=0 frame=error every=100ms\nbusoff MVKA0b at=150ms\n' \
  > "$dir/bus-off.bench"
case_ bus_off_log '\A\(946684800\.100030\) can1 20000080#0000000000000000\n\(946684800\.150000\) can1 200002C0#000000000000FF00\ncandrv dump: events lost to overruns: can1 0\n\z' \
  --bench "$dir/bus-off.bench" dump --virtual -L -T 0.15 -c can1
case_ bus_off_explained '\A  can1  RX - -  20000080   \[8\]  00 00 00 00 00 00 00 00   ERRORFRAME
\tbus-error
  can1  RX - -  200002C0   \[8\]  00 00 00 00 00 00 FF 00   ERRORFRAME
\tbus-off
\tbus-error
\terror-counter-tx-rx\{\{255\}\{0\}\}
candrv dump: events lost to overruns: can1 0
\z' --bench "$dir/bus-off.bench" dump --virtual --candump -e -x -T 0.15 -c can1
case_ example_busoff_log '\n\(946684802\.000000\) can1 200002C0#000000000000FF00\n' \
  --bench "$example_bench" dump --virtual -L -T 2.5 -c can1
# A bad bench file: its name, line and fault, and nothing runs.
printf 'driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0\nnode bus=0 frame=123#0A0B every=10 ms\n' > "$dir/candrv-bad.bench"
case_ bad_bench "\\Acandrv dump: the bench file is not loaded: .*candrv-bad.bench, line 3: 'ms' after the name=value fields\\n\\z" \
  --bench "$dir/candrv-bad.bench" dump --virtual -T 1
# candump's time modes; a channel list of indexes and canN names.
case_ times_absolute '\A \(0946684800\.100130\)  can1  123   \[2\]  0A 0B
 \(0946684800\.100130\)  can3  123   \[2\]  0A 0B
 \(0946684800\.200130\)  can1  123   \[2\]  0A 0B
 \(0946684800\.200130\)  can3  123   \[2\]  0A 0B
 \(0946684800\.250100\)  can1  7FF   \[0\]  remote request
 \(0946684800\.250100\)  can3  7FF   \[0\]  remote request
candrv dump: events lost to overruns: can1 0, can3 0
\z' dump --virtual -t a -T 0.2502 -c can1,3 --node 123#0A0B/100ms --node 7FF#R/250ms
case_ times_delta '\A \(000\.000000\)  can0  123   \[0\] \n \(000\.100000\)  can0  123   \[0\] \n \(000\.050010\)  can0  7FF   \[0\] \ncandrv dump: events lost to overruns: can0 0\n\z' \
  dump --virtual -t d -T 0.2502 -c 0 --node 123#/100ms --node 7FF#/250ms
case_ times_zero '\A \(000\.000000\)  can0  123   \[0\] \n \(000\.100000\)  can0  123   \[0\] \n \(000\.150010\)  can0  7FF   \[0\] \ncandrv dump: events lost to overruns: can0 0\n\z' \
  dump --virtual -t z -T 0.2502 -c 0 --node 123#/100ms --node 7FF#/250ms
case_ times_date '\A \((1999-12-31|2000-01-01) [0-9:]{8}\.100090\)  can0  123' dump --virtual -t A -n 1 -T 1 -c 0 --node 123#/100ms
# candump's options: -x gives each frame's direction (send's echo is TX);
# -e lets error frames through a channel with filters; j joins the filters
# (100 to 1FF but 108), without it one that matches lets a frame through.
case_ extra_screen '\A  can0  RX - -  123   \[2\]  0A 0B\n  can2  RX - -  123   \[2\]  0A 0B\n  can3  RX - -  123   \[2\]  0A 0B\n  can1  TX - -  123   \[2\]  0A 0B\n' \
  send -c 1 -x 123#0A0B
case_ extra_log '\A\([0-9.]+\) can0 123#0A0B R\n\([0-9.]+\) can2 123#0A0B R\n\([0-9.]+\) can3 123#0A0B R\n\([0-9.]+\) can1 123#0A0B T\n' \
  send -c 1 -x -L 123#0A0B
case_ errors_filtered '\A  can0  123   \[2\]  0A 0B\n  can0  20000080   \[8\]  00 00 00 00 00 00 00 00   ERRORFRAME\n\tbus-error\n  can0  123   \[2\]  0A 0B\ncandrv' \
  dump --virtual --candump -e -T 0.2002 can0,123:7FF --node 123#0A0B/100 --node 456#01/100 --node error/150ms
case_ filters_joined '\A(  can0  10F   \[0\] \n){2}candrv' \
  dump --virtual --candump -T 0.2002 can0,100:700,108~7FF,j --node 108#/100 --node 10F#/100 --node 200#/100
case_ filters_any '\A(  can0  108   \[0\] \n  can0  10F   \[0\] \n  can0  200   \[0\] \n){2}candrv' \
  dump --virtual --candump -T 0.201 can0,100:700,108~7FF --node 108#/100 --node 10F#/100 --node 200#/100
# A virtual run with -n and without -T ends at the COUNT-th event, or says
# how many came in the hour of the bench's time it gives them.
case_ count_virtual '\A\(946684800\.100130\) can0 123#0A0B\n\(946684800\.200130\) can0 123#0A0B\ncandrv dump: events lost to overruns: can0 0\n\z' \
  dump --virtual -L -n 2 -c 0 --node 123#0A0B/100
case_ count_virtual_short '\Acandrv dump: the bench gave 0 of the 1 events in an hour of its time; -T SECONDS runs it longer\n' \
  dump --virtual -L -n 1 -c 0
case_ help_dump_limit "  -T SECONDS        stop after SECONDS \\(decimals allowed\\): not candump's -T\\n *MSECS, which ends after that many milliseconds" \
  dump --help
# -l writes the log form into candump-DATE_TIME.log in the current folder.
rm -rf "$dir/logfile" && mkdir "$dir/logfile"
(cd "$dir/logfile" && "${candrv[@]}" --bench "$dir/bus-off.bench" dump --virtual -l -T 0.15 -c can1 > ../logfile.out 2>&1)
logs=("$dir"/logfile/candump-*.log)
if [ "${#logs[@]}" -ne 1 ] || ! [[ "${logs[0]##*/}" =~ ^candump-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\.log$ ]] ||
   ! diff <("${candrv[@]}" --bench "$dir/bus-off.bench" dump --virtual -L -T 0.15 -c can1 2> /dev/null) "${logs[0]}" ||
   [ "$(cat "$dir/logfile.out")" != "candrv dump: logging to ${logs[0]##*/}
candrv dump: events lost to overruns: can1 0" ]; then
  echo "case log_file: dump -l wrote ${logs[*]}, and printed:"; cat "$dir/logfile.out"
  failures=$((failures + 1))
fi
# cangen's modes: incrementing identifiers, lengths and data; fixed ones;
# extended and remote frames; the same random frames for the same seed.
# An incrementing payload has a byte to count in, also at length 0.
case_ gen_increment '\A  can0  000   \[1\]  00\n  can0  001   \[1\]  01\n  can0  002   \[2\]  02 00\n\z' \
  gen --virtual -g 5 -n 3 -v -I i -L i -D i
# cangen's command line: the interface as the argument; a burst each gap; the
# frames shown as they go out when they are not echoed; standard, extended,
# data and remote frames mixed.
case_ gen_cangen_line '\A  can1  7E0   \[1\]  00\n  can1  7E0   \[1\]  01\n  can1  7E0   \[1\]  02\n\z' \
  gen can1 --virtual -g 10 --burst 3 -T 0.005 -v -x -I 7E0 -L 0 -D i
case_ gen_mixed '\A(?=.*?can0  [0-9A-F]{8} )(?=.*?can0       [0-9A-F]{3} )(?=.*?remote request)(?=.*?\]  [0-9A-F]{2} [0-9A-F]{2}\n)(  can0  +[0-9A-F]+   \[2\]  [^\n]*\n){8}\z' \
  gen --virtual --seed 3 -n 8 -v -m -L 2 -g 0 can0
case_ gen_fixed '\A  can1  12345678   \[3\]  remote request\n  can2  12345678   \[3\]  remote request\n\z' \
  gen --virtual -n 1 -v -c can1,2 -e -R -I 12345678 -L 3
case_ gen_fixed_data '\A(  can0  7E0   \[2\]  0A 0B\n){4}\z' gen --virtual -g 10 -T 0.03 -v -I 7E0 -D 0A0B
"${candrv[@]}" gen --virtual --seed 7 -g 0 -n 20 -v > "$dir/gen_seed.out"
case_ gen_seed "\\A$(sed 's/[][]/\\&/g' "$dir/gen_seed.out" | tr '\n' '#' | sed 's/#/\\n/g')\\z" gen --virtual --seed 7 -g 0 -n 20 -v
# top into a pipe: the view once, at the end.
case_ top_pipe '\Acandrv top, 1\.0 s: 2 ids on 2 channels, by id .*
can0        110\.0    1\.4%       1  ACTIVE       0      0
can1        110\.0    1\.4%       1  ACTIVE       0      0
.*
can0     123          100\.0  \[2\]  0A 0B
can1     123          100\.0  \[2\]  0A 0B
can0     18FF0001      10\.0  \[1\]  01
can1     18FF0001      10\.0  \[1\]  01
\z' top --virtual -T 1 -c 0,1 --node 123#0A0B/10 --node 18FF0001#01/100ms --node error/600ms
# Small conventions.
case_ version '\Acandrv [0-9]+\.[0-9]+\.[0-9]+, on the Mirvak CAN driver library' --version
case_ help_short '\Ausage: candrv \[--bench FILE\]' -h
case_ help_help '\Ausage: candrv help \[COMMAND\]' help help
case_ global_after '\Acandrv list: --bench goes before the command: candrv --bench FILE list \.\.\.' list --bench x.bench
# Bench files: a byte-order mark; more channels than the library's table
# holds; a directory.
printf '\xEF\xBB\xBFdriver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=1\n' > "$dir/bom.bench"
case_ bench_bom '\Aindex.*\n0      0x00000001  Channel 1  59 .*\n\z' --bench "$dir/bom.bench" list
printf 'driver MVKA maxcards=2\ncard MVKA 0 hwtype=59 hwindex=0 channels=26\ncard MVKA 1 hwtype=59 hwindex=1 channels=26\n' > "$dir/wide.bench"
case_ bench_wide '\n31     0x80000000  Channel 32 .*\nthe bench has 52 channels; the library.s channel table holds the first 32 of them\n\z' \
  --bench "$dir/wide.bench" list
case_ bench_directory '\Acandrv list: the bench file .* is a directory; --bench takes a bench file\n\z' --bench "$dir" list
# A bench file's control characters reach the terminal escaped, as \xNN,
# wherever its text is shown: a channel name (with a C1 control and a byte
# of no UTF-8 character beside a UTF-8 letter), an unknown keyword in the
# error, a driver's name in the library's diagnostic lines.
printf 'driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=1\nchannel MVKA0a name="Bus\033[2J\tA\302\233\377\303\274"\n' \
  > "$dir/control-name.bench"
case_ escaped_name '\n0      0x00000001  Bus\\x1B\[2J\\x09A\\xC2\\x9B\\xFFü  59 ' --bench "$dir/control-name.bench" list
printf 'driver MVKA\n\033[31mred x=1\n' > "$dir/control-keyword.bench"
case_ escaped_error "\\Acandrv list: the bench file is not loaded: .*control-keyword.bench, line 2: unknown keyword '\\\\x1B\\[31mred' .*\\n\\z" \
  --bench "$dir/control-keyword.bench" list
printf 'driver MVKA\ndriver "X\033]0;title\007" ignore=1\ncard MVKA 0 hwtype=59 hwindex=0 channels=1\n' > "$dir/control-driver.bench"
case_ escaped_trace "Ignored 'X\\\\x1B\\]0;title\\\\x07'\\n" --bench "$dir/control-driver.bench" --trace list
for command in list send dump gen top replay measure timing assign assignments demo perf serve; do
  case_ "help_$command" "\\Ausage: candrv $command.*\\nexamples?:\\n  candrv " "$command" --help
done
case_ help_command '\Ausage: candrv replay' help replay
case_ bad_frame "bad frame 'zz'" send zz
case_ timing 'tseg1 4, tseg2 3, sjw 1, sam 1, 8 quanta, sample point 62 %, prescaler 2' timing 500000
rm -f "$dir/candrv-registry.txt" "$dir/candrv-no-registry.txt"
case_ assign 'Ostrin 1 -> hwType 59, hwIndex 1, hwChannel 0' --registry "$dir/candrv-registry.txt" assign Ostrin 1 2
case_ registry_unwritable "\\Acandrv assign: the registry file $dir/no-such-folder/registry cannot be written: No such file or directory\\n\\z" \
  --registry "$dir/no-such-folder/registry" assign Ostrin 1 2
case_ assignments 'Ostrin 1 -> hwType 59, hwIndex 1, hwChannel 0 \(index 2, Channel 3\)' \
  --registry "$dir/candrv-registry.txt" assignments Ostrin
printf 'key SOFTWARE\\X\nvalue SOFTWARE\\X|v|four|01\n' > "$dir/candrv-bad-registry.txt"
case_ bad_registry "candrv list: the registry file is not loaded: .*candrv-bad-registry.txt, line 2: the type 'four' is not" \
  --registry "$dir/candrv-bad-registry.txt" list
case_ measure '0.00150  1     txrq  7FF       8    11 22 33 44 55 66 77 88\n.*\n25 events: 8 received, 2 transmitted, 2 transmit requests, 3 error frames, 6 chip states, 2 statistics, 2 timer ticks' \
  --registry "$dir/candrv-no-registry.txt" measure
case_ measure_extended '0.00210  4                          statistics: 2 std, 1 ext, 0 std remote, 1 ext remote, 2 error frames, 0 overruns, load 1200\n.*\n49 events: 18 received' \
  --registry "$dir/candrv-no-registry.txt" measure -x
[ "$failures" -eq 0 ]
