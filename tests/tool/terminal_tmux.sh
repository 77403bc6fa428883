#!/usr/bin/env bash
# candrv as a person sees it, in a terminal of tmux's: top's view drawn, the
# byte that changes in reverse video, the keys that sort it and the one that
# quits it; dump's counter line, left on the screen at the end above its
# count of lost events. Usage: terminal_tmux.sh CANDRV DIR
set -uo pipefail
candrv=$1
dir=$2
command -v tmux > /dev/null || { echo "tmux is missing: scripts/install-deps.sh tests installs it"; exit 1; }
# A server of this test's own, without anyone's configuration.
tmux_() { tmux -L "candrv-top-$$" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2> /dev/null' EXIT
failures=0
# Waits (at most 5 s) until the screen of session top (or SESSION) matches
# the Perl pattern; the screen with -e keeps its attributes as escape
# sequences.
screen_shows() { # NAME PATTERN [-e] [SESSION]
  local name=$1 pattern=$2
  pattern=${pattern//$'\n'/\\n} # grep takes one line of pattern
  for _ in $(seq 50); do
    tmux_ capture-pane -p ${3:-} -t "${4:-top}" > "$dir/$name.screen"
    grep -Pzq -- "(?s)$pattern" "$dir/$name.screen" && return 0
    sleep 0.1
  done
  echo "the screen did not show $name:"
  cat -v "$dir/$name.screen"
  failures=$((failures + 1))
}
# 123's second byte changes between 01 and 02, the rest stays.
tmux_ new-session -d -s top -x 100 -y 30 \
  "'$candrv' top -T 60 -c 0,1 --node 123#0A01/20ms --node 123#0A02/30ms --node 18FF0001#01/100ms; echo top exited \$?; sleep 60"
screen_shows drawn '\Acandrv top, [0-9.]+ s: 2 ids on 2 channels, by id .*
channel  frames/s    load  errors  state    txErr  rxErr
can0 +[0-9.]+ +[0-9.]+% +0  ACTIVE +0 +0
can1 .*
channel  id        frames/s  len  data
can0     123 +[0-9.]+  \[2\]  0A 0[12]
can1     123 .*
can0     18FF0001 +[0-9.]+  \[1\]  01
can1     18FF0001 .*'
screen_shows changed_byte 'can0     123 +[0-9.]+  \[2\]  0A \e\[7m0[12]' -e
tmux_ send-keys -t top r
screen_shows by_rate ', by rate .*\ncan0     123 .*\ncan1     123 .*\ncan0     18FF0001'
tmux_ send-keys -t top c
screen_shows by_channel ', by channel .*\ncan0     123 .*\ncan0     18FF0001 .*\ncan1     123 .*\ncan1     18FF0001'
tmux_ send-keys -t top q
screen_shows quit 'top exited 0'
tmux_ new-session -d -s dump -x 100 -y 30 \
  "'$candrv' dump -L -T 1.5 -c 0 --node 123#0A0B/10ms; echo dump exited \$?; sleep 60"
screen_shows dump_counter '\n1[0-9]{2} frames, [0-9]+ frames/s, 0 errors, 0 overruns
candrv dump: events lost to overruns: can0 0
dump exited 0\n' '' dump
[ "$failures" -eq 0 ]
