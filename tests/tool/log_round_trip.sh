#!/usr/bin/env bash
# A candump log that candrv dump -L writes, replayed by candrv replay, gives
# the same frames again on the same channel, at the same times relative to
# the first one. Usage: log_round_trip.sh CANDRV DIR
set -euo pipefail
candrv=$1
dir=$2
"$candrv" dump --virtual -L -T 1 -c 0x1 --node 123#0A0B/100 --node 18FF0001#01.02.03/250 --node 7FF#R2/330 \
  > "$dir/round_trip.log"
"$candrv" replay --virtual -L "$dir/round_trip.log" > "$dir/replayed.log"

# "(seconds.micros) can0 frame" as "micros-since-the-first can0 frame".
relative() {
  awk '$2 == "can0" { gsub(/[()]/, "", $1); split($1, t, "."); us = t[1] * 1000000 + t[2];
                      if (first == "") first = us; printf "%d %s %s\n", us - first, $2, $3 }' "$1"
}
relative "$dir/round_trip.log" > "$dir/written.txt"
relative "$dir/replayed.log" > "$dir/played.txt"
[ "$(wc -l < "$dir/written.txt")" -eq 17 ] || { echo "the dump wrote $(wc -l < "$dir/written.txt") frames, not 17"; exit 1; }
diff -u "$dir/written.txt" "$dir/played.txt"
# The other channels on the bus heard every replayed frame too.
[ "$(grep -c ' can3 ' "$dir/replayed.log")" -eq 17 ] || { echo "can3 did not hear every frame"; exit 1; }
echo "round trip: 17 frames"
