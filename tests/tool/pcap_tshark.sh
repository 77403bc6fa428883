#!/usr/bin/env bash
# candrv dump -w writes a pcap file that tshark reads as SocketCAN frames,
# with their identifiers, lengths and data. Usage: pcap_tshark.sh CANDRV DIR
set -euo pipefail
candrv=$1
dir=$2
command -v tshark > /dev/null || { echo "tshark is missing: scripts/install-deps.sh linux installs it"; exit 1; }
"$candrv" dump --virtual -w "$dir/dump.pcap" -T 0.3 -c 0x1 --node 123#0A0B/100 --node 18FF0001#DEADBEEF/150 \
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
echo "tshark read 6 SocketCAN frames"
