#!/usr/bin/env bash
# candrv's logs against tools that nobody here wrote: a log of standard,
# extended, remote, empty and error frames and a bus-off on several channels, read by
# can-utils' log2long and by python-can, says what the same run's event lines
# say; a log that python-can writes (its default vcan0, a second interface,
# error frames) plays back through replay's mappings, and what it played,
# captured, is what was written. Usage: peers.sh CANDRV DIR
set -euo pipefail
candrv=$1
dir=$2
python=/usr/bin/python3 # Debian's, with python-can
command -v log2long > /dev/null && "$python" -c 'import can' ||
  { echo "can-utils or python3-can is missing: scripts/install-deps.sh tests installs them"; exit 1; }

cat > "$dir/peers.bench" <<'END'
driver MVKA maxcards=2
card MVKA 0 hwtype=59 hwindex=0 channels=2
card MVKA 1 hwtype=59 hwindex=1 channels=1 bus=1
node bus=0 frame=123#0A0B every=100ms
node bus=0 frame=18FF0001#DEADBEEF every=150ms
node bus=0 frame=7FF#R2 every=200ms
node bus=1 frame=456# every=120ms
node bus=1 frame=error every=250ms
busoff MVKA0b at=320ms
END
"$candrv" --bench "$dir/peers.bench" dump --virtual -L -T 0.6 > "$dir/dump.log"
"$candrv" --bench "$dir/peers.bench" dump --virtual -T 0.6 > "$dir/events.txt"

# Every form as "seconds channel id kind length data", kind std, ext, rtr or
# error (a chip state is one in the log); the event lines' time stamps count
# 10 us from 0, which a virtual log writes as 2000-01-01 00:00:00 UTC.
awk -F'[ ,=]+' '$1 == "RX_MSG" || $1 == "CHIP_STATE" {
    t = sprintf("%.6f", 946684800 + $5 / 100000)
    if ($6 == "type" || $1 == "CHIP_STATE") { print t, "can" $3, "error"; next }
    id = $7; kind = length(id) == 8 ? "ext" : "std"; sub(/^9/, "1", id); if (kind == "std") sub(/^0/, "", id)
    data = ($10 ~ /^[0-9A-F]+$/ && $0 !~ /REMOTE_FRAME/) ? tolower($10) : ""
    if ($0 ~ /REMOTE_FRAME/) kind = "rtr"
    print t, "can" $3, id, kind, $9, data }' "$dir/events.txt" > "$dir/events.canon"
log2long < "$dir/dump.log" | awk '{
    gsub(/[()]/, "", $1); gsub(/[][]/, "", $4)
    if ($0 ~ /ERRORFRAME/) { print $1, $2, "error"; next }
    kind = length($3) == 8 ? "ext" : "std"; data = ""
    if ($0 ~ /remote request/) kind = "rtr"; else for (i = 5; i < 5 + $4; i++) data = data tolower($i)
    print $1, $2, $3, kind, $4, data }' > "$dir/log2long.canon"
diff -u "$dir/events.canon" "$dir/log2long.canon"

cat > "$dir/read.py" <<'END'
import sys
import can
for m in can.CanutilsLogReader(sys.argv[1]):
    if m.is_error_frame:  # python-can keeps no channel of an error frame
        print("%.6f error" % m.timestamp)
        continue
    kind = "rtr" if m.is_remote_frame else "ext" if m.is_extended_id else "std"
    print("%.6f %s %X %s %d %s" % (m.timestamp, m.channel, m.arbitration_id, kind, m.dlc,
                                   "" if m.is_remote_frame else m.data.hex()))
END
"$python" "$dir/read.py" "$dir/dump.log" > "$dir/python.canon"
awk '$3 == "error" { print $1, "error"; next } { print }' "$dir/events.canon" | diff -u - "$dir/python.canon"
# log2asc reads a virtual log as one recording with a start, not as frames of
# a clock not yet set: one header, and the times since the first frame.
log2asc -I "$dir/dump.log" -O "$dir/dump.asc" can0 can1 can2
[ "$(grep -c '^date ' "$dir/dump.asc")" -eq 1 ] && grep -q '^   0.0500[0-9]0 1  18FF0001x ' "$dir/dump.asc" ||
  { echo "log2asc did not read the virtual log:"; head -n 8 "$dir/dump.asc"; exit 1; }
grep -q ' error$' "$dir/python.canon" && grep -q ' rtr ' "$dir/python.canon" && grep -q ' ext ' "$dir/python.canon" &&
  grep -q ' std 0 $' "$dir/python.canon" && grep -q '^(946684800.320000) can1 200002C0#000000000000FF00$' "$dir/dump.log" ||
  { echo "the log lacks a kind of frame, or the bus-off"; exit 1; }

# python-can's log, played on channels 0 and 2 of the default bench; what
# the port sent (the outbound packets of a pcapng) is what python-can wrote,
# from the virtual run's time 0 on. A packet's time is that of the echo, when
# the frame has crossed the wire, within the millisecond the log gives.
cat > "$dir/write.py" <<'END'
import sys
import can
messages = [
    can.Message(timestamp=100.0, arbitration_id=0x123, is_extended_id=False, data=b"\x0a\x0b"),
    can.Message(timestamp=100.25, arbitration_id=0x12345678, data=b"\xde\xad\xbe\xef", channel="vcan1"),
    can.Message(timestamp=100.5, is_error_frame=True),
    can.Message(timestamp=100.75, arbitration_id=0x7FF, is_extended_id=False, is_remote_frame=True),
    can.Message(timestamp=101.0, arbitration_id=0x1, is_extended_id=False, channel="vcan1"),
    can.Message(timestamp=101.5, is_error_frame=True, channel="vcan1"),
]
writer = can.CanutilsLogWriter(sys.argv[1])
start = 100 - 946684800
for m in messages:
    writer.on_message_received(m)
writer.stop()
for m in messages:
    channel = {"vcan1": "can2"}.get(m.channel, "can0")
    if m.is_error_frame:
        print("%.6f %s error" % (m.timestamp - start, channel))
    else:
        kind = "rtr" if m.is_remote_frame else "ext" if m.is_extended_id else "std"
        print("%.6f %s %X %s %d %s" % (m.timestamp - start, channel, m.arbitration_id, kind, m.dlc,
                                       "" if m.is_remote_frame else m.data.hex()))
END
"$python" "$dir/write.py" "$dir/python.log" > "$dir/written.canon"
"$candrv" replay --virtual -w "$dir/played.pcapng" can0=vcan0 can2=vcan1 "$dir/python.log" > /dev/null
tshark -r "$dir/played.pcapng" -Y 'frame.packet_flags_direction == 2' -T fields -E separator='|' \
  -e frame.time_epoch -e frame.interface_name -e can.id -e can.flags.xtd -e can.flags.rtr -e can.flags.err \
  -e can.len -e data.data 2> /dev/null |
  awk -F'|' '{ t = int($1 * 1000) / 1000; if ($6 == 1) { printf "%.6f %s error\n", t, $2; next }
         kind = $5 == 1 ? "rtr" : $4 == 1 ? "ext" : "std"
         printf "%.6f %s %X %s %d %s\n", t, $2, $3, kind, $7, $8 }' > "$dir/played.canon"
diff -u "$dir/written.canon" "$dir/played.canon"
# candump's screen form is can-utils' own: log2long prints a run's log as
# the same run's --candump -a shows it (an extended frame first, after which
# candump lines the standard identifiers up with the extended ones; the data
# as text beside the bytes; a bus-off an error frame).
printf 'driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0\nnode frame=18FF0001#01 every=50ms\nnode frame=123#0A0B every=100ms
node frame=7FF#R2 every=100ms\nnode frame=7FE# every=100ms\nnode frame=error every=200ms\nnode frame=0C1#1F207E7F41 every=100ms
busoff MVKA0a at=150ms\n' > "$dir/screen.bench"
"$candrv" --bench "$dir/screen.bench" dump --virtual -L -T 0.2 | log2long | sed "s/^([^)]*) / /" > "$dir/screen.log2long"
"$candrv" --bench "$dir/screen.bench" dump --virtual --candump -a -T 0.2 > "$dir/screen.candrv"
diff "$dir/screen.log2long" "$dir/screen.candrv" || { echo "dump --candump -a is not log2long's screen form"; exit 1; }

echo "log2long and python-can read $(wc -l < "$dir/dump.log") lines; replay played python-can's $(wc -l < "$dir/written.canon")"
