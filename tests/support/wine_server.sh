#!/bin/sh
# One wine server for a whole test run: wine_server.sh start|stop, with
# WINEPREFIX set.
#
# Debian's wineserver wrapper starts the server with -p0, so the server quits
# the moment its last client ends; a test program that starts in that instant
# connects to a server on its way out and dies with "recvmsg: Connection reset
# by peer". On a busy machine with two test slots that happens every few runs.
# A server started persistent before the first program, and stopped after the
# last, is never on its way out while a test runs.
set -eu
case "${1:-}" in
  start)
    # A server left by an interrupted run may be one that quits at any time.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
    mkdir -p "$WINEPREFIX"
    # The wrapper's -p0 comes first; this -p (for ever) overrides it.
    wineserver -p </dev/null >/dev/null 2>&1
    # The prefix's own processes that wineboot starts live as long as the
    # server: they get a file for their output, not the test's, which would
    # otherwise stay open after the test.
    log="$WINEPREFIX/wineboot.log"
    if ! wineboot --init </dev/null >"$log" 2>&1; then
      cat "$log"
      exit 1
    fi
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
