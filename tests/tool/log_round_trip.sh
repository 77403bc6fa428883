#!/usr/bin/env bash
# A candump log that candrv dump -L writes, replayed by candrv replay, gives
# the same frames again on the same channel, at the same times relative to
# the first one, within what the wire makes of them: a log holds the time a
# frame ended, and a replay sends it then, so that each frame's time differs
# by its length against the first one's (at most 200 us at 500 kbit/s).
# Usage: log_round_trip.sh CANDRV DIR
set -euo pipefail
candrv=$1
dir=$2
"$candrv" dump --virtual -L -T 1.001 -c 0 --node 123#0A0B/100 --node 18FF0001#01.02.03/250 --node 7FF#R2/330 \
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
paste -d ' ' "$dir/written.txt" "$dir/played.txt" | awk '
  { d = $4 - $1; if ($2 != $5 || $3 != $6 || d > 200 || d < -200) { print "written " $1 " " $2 " " $3 ", played " $4 " " $5 " " $6; bad = 1 } }
  END { exit bad }'
[ "$(wc -l < "$dir/played.txt")" -eq 17 ] || { echo "the replay played $(wc -l < "$dir/played.txt") frames, not 17"; exit 1; }
# The other channels on the bus heard every replayed frame too.
[ "$(grep -c ' can3 ' "$dir/replayed.log")" -eq 17 ] || { echo "can3 did not hear every frame"; exit 1; }


# A run on the virtual clock writes the same log every time: a golden file.
"$candrv" dump --virtual -L -T 1.001 -c 0 --node 123#0A0B/100 --node 18FF0001#01.02.03/250 --node 7FF#R2/330 \
  > "$dir/again.log"
cmp "$dir/round_trip.log" "$dir/again.log"

# The README's dump and replay play each frame once: a log of one channel, or
# one interface of a log of all four.
"$candrv" dump --virtual -L -T 0.501 --node 123#0A0B/100 > "$dir/four.log"
[ "$(wc -l < "$dir/four.log")" -eq 20 ] || { echo "four channels logged $(wc -l < "$dir/four.log") lines, not 20"; exit 1; }
for args in "$dir/round_trip.log" "can0=can0 $dir/four.log"; do
  # shellcheck disable=SC2086
  sent=$("$candrv" replay --virtual $args | grep -c ' TX tid=')
  [ "$sent" -eq "$(grep -c '^(.*) can0 ' "${args##* }")" ] || { echo "replay $args sent $sent frames"; exit 1; }
done

# What canplayer skips is skipped; nanoseconds are read; - is standard input;
# a gap of more than the 32-bit time stamps' 11.9 hours keeps its length.
printf '# a comment\n\n(1.000000001) can0 123#00\n(1.500000999) can0 123#01\n(43001.500000) can0 123#02\n' |
  "$candrv" replay --virtual -L - | grep ' can0 ' > "$dir/gap.log"
# Each frame's time is the end of its 110 us on the wire.
printf '(946684800.000110) can0 123#00\n(946684800.500110) can0 123#01\n(946727800.500110) can0 123#02\n' |
  diff -u - "$dir/gap.log"
echo "the same log on every run; each frame played once; a long gap kept"
