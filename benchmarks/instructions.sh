#!/bin/sh
# Instructions per event of each ring path and its limit, counted by
# callgrind: on a machine that other programs load, the times move from run
# to run and the counts do not. Only the path's drain is counted (not the
# refill or the rewind between rounds), divided by the events it took.
#
#   benchmarks/instructions.sh [build/linux/bin/mpx_bench]
set -eu

bench=${1:-build/linux/bin/mpx_bench}
events=512 # QUEUE_EVENTS: what every drain takes
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# benchmark  drain function
paths='
BM_Copy/one                          eventpaths::CopyLimit::drainOne()
BM_Copy/calls                        eventpaths::CopyLimit::drainCalls()
BM_CopyRuns/16                       eventpaths::CopyLimit::drainRuns(unsigned int)
BM_CopyRuns/256                      eventpaths::CopyLimit::drainRuns(unsigned int)
BM_NcdReceive/1                      eventpaths::NcdQueue::drainReceive(int)
BM_NcdReceive/16                     eventpaths::NcdQueue::drainReceive(int)
BM_NcdReceive/256                    eventpaths::NcdQueue::drainReceive(int)
BM_NcdReceive1                       eventpaths::NcdQueue::drainReceive1()
BM_DvEvents/dvGetEvent_messages      eventpaths::DvQueue::drain()
BM_DvEvents/dvGetEvent_mix           eventpaths::DvQueue::drain()
BM_DvEvents/dvextGetEvent_messages   eventpaths::DvQueue::drain()
BM_DvEvents/dvextGetEvent_mix        eventpaths::DvQueue::drain()
'

printf '%-36s %s\n' benchmark instructions/event
echo "$paths" | while read -r name drain; do
    [ -n "$name" ] || continue
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" --collect-atstart=no --toggle-collect="$drain" \
        "$bench" --benchmark_filter="^$name\$" --benchmark_min_time=0.01 >/dev/null 2>&1
    # The benchmark's calls of its drain (a set-up's own drain is left out):
    # "IR (P%)  >   FILE:DRAIN (CALLSx) [OBJECT]" beneath the benchmark.
    callgrind_annotate --inclusive=yes --tree=calling "$out/cg" 2>/dev/null | awk -v drain="$drain" -v events="$events" -v name="$name" '
        /^ *[0-9,]+ .*\*  / { inBench = index($0, ":(anonymous namespace)::BM_") > 0 }
        inBench && index($0, ">") && index($0, ":" drain " (") {
            ir = $1; gsub(",", "", ir)
            calls = $0; sub(/.*\(/, "", calls); sub(/x\).*/, "", calls); gsub(",", "", calls)
            total += ir; n += calls
        }
        END { if (n) printf "%-36s %.1f\n", name, total / (n * events); else printf "%-36s -\n", name }'
done
