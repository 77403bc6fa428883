#!/usr/bin/env bash
# candrv dump -w writes a pcap file that tshark reads as SocketCAN frames,
# with their identifiers, lengths and data. Usage: pcap_tshark.sh CANDRV DIR
set -euo pipefail
candrv=$1
dir=$2
command -v tshark > /dev/null || { echo "tshark is missing: scripts/install-deps.sh tests installs it"; exit 1; }
"$candrv" dump --virtual -w "$dir/dump.pcap" -T 0.301 -c 0 --node 123#0A0B/100 --node 18FF0001#DEADBEEF/150 \
  --node 7FF#R2/300
tshark -r "$dir/dump.pcap" -T fields -e frame.protocols -e can.id -e can.flags.xtd -e can.flags.rtr -e can.len \
  -e data.data 2> /dev/null | tr '\t' ' ' > "$dir/tshark.txt"
cat > "$dir/expected.txt" <<'END'
can:data 291 0 0 2 0a0b
can:data 419364865 1 0 4 deadbeef
can:data 291 0 0 2 0a0b
can:data 291 0 0 2 0a0b
can:data 419364865 1 0 4 deadbeef
can:data 2047 0 1 2 0000
END
diff -u "$dir/expected.txt" "$dir/tshark.txt"


# pcapng: an interface per channel, named canN and described by the channel's
# name, each packet on its channel's interface with its direction; error
# frames in SocketCAN's form. send and replay capture their own frames as
# outbound.
printf 'driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=2\nchannel MVKA0b name="Engine B"\n%s\n' \
  'node bus=0 frame=error every=100ms' > "$dir/two.bench"
fields() { tshark -r "$1" -T fields -e frame.interface_name -e frame.interface_description \
             -e frame.packet_flags_direction -e can.id -e can.flags.err -e can.len -e data.data 2> /dev/null | tr '\t' ' '; }
"$candrv" --bench "$dir/two.bench" dump --virtual -w "$dir/dump.pcapng" -T 0.101
"$candrv" --bench "$dir/two.bench" send -c 1 -w "$dir/send.pcapng" 123#0A0B
printf '(5.000000) vcan0 18FF0001#DEADBEEF\n' > "$dir/one.log"
"$candrv" --bench "$dir/two.bench" replay --virtual -w "$dir/replay.pcapng" can0=vcan0 "$dir/one.log"
{ fields "$dir/dump.pcapng"; fields "$dir/send.pcapng"; fields "$dir/replay.pcapng"; } > "$dir/tshark-ng.txt"
cat > "$dir/expected-ng.txt" <<'END'
can0 Channel 1 0x00000001  1 8 
can1 Engine B 0x00000001  1 8 
can0 Channel 1 0x00000001 291 0 2 0a0b
can1 Engine B 0x00000002 291 0 2 0a0b
can1 Engine B 0x00000001 419364865 0 4 deadbeef
can0 Channel 1 0x00000002 419364865 0 4 deadbeef
END
diff -u "$dir/expected-ng.txt" "$dir/tshark-ng.txt"

# A bus-off is an error frame with the bus-off class, beside the bus-error
# class of every error frame.
printf 'driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0\nnode bus=0 frame=error every=100ms\nbusoff MVKA0b at=150ms\n' \
  > "$dir/busoff.bench"
"$candrv" --bench "$dir/busoff.bench" dump --virtual -w "$dir/busoff.pcapng" -T 0.15 -c can1 2> /dev/null
tshark -r "$dir/busoff.pcapng" -T fields -e frame.time_epoch -e frame.interface_name -e can.flags.err \
  -e can.err.busoff -e can.err.buserror -e can.err.ctrl 2> /dev/null | tr '\t' ' ' > "$dir/tshark-busoff.txt"
cat > "$dir/expected-busoff.txt" <<'END'
946684800.100030000 can1 1 0 1 0
946684800.150000000 can1 1 1 1 0
END
diff -u "$dir/expected-busoff.txt" "$dir/tshark-busoff.txt"
echo "tshark read the pcapng files' interfaces and directions, and the bus-off"
