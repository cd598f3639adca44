#!/bin/sh
# Makes and ends the private Wine prefix whose cmd interprets the Windows
# hosts' command lines (see host.sh). ctest runs "start" once before the
# tests that start Windows hosts and "stop" once after them.
#
#   wine_prefix.sh start|stop PREFIX
#
# "start" makes a fresh PREFIX (about 5 s) served by a wineserver that
# stays until "stop"; its PID goes to PREFIX.pid once the prefix is ready. The server stays because
# the first Wine program of a server also starts Wine's own background
# programs with its standard output and error: started by a host's command,
# they would hold that SSH channel open until the server ended. Here they
# get a log file (PREFIX.log). "stop" ends every Wine process of PREFIX and
# removes it.
set -eu
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko: cmd needs neither, and without them the prefix is made
# with no attempt to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver

# Whether the process PID is still the wineserver this script started.
is_server() {
  grep -q wineserver "/proc/$1/cmdline" 2>/dev/null
}

# Ends the server of PREFIX, if any, with every Wine process it serves, and
# waits (10 s at most, then kills it) for the one this script started.
stop() {
  [ -d "$prefix" ] && "$wineserver" -k 2>/dev/null || true
  if [ -f "$prefix.pid" ]; then
    pid=$(cat "$prefix.pid")
    for _ in $(seq 100); do
      is_server "$pid" || break
      sleep 0.1
    done
    if is_server "$pid"; then
      echo "wineserver $pid still runs 10 s after wineserver -k: killed" >&2
      kill -KILL "$pid"
    fi
  fi
  rm -rf "$prefix" "$prefix.pid" "$prefix.log"
}

case $action in
  start)
    stop  # what an interrupted run left
    mkdir -p "$prefix"
    setsid "$wineserver" --foreground --persistent </dev/null >"$prefix.log" 2>&1 &
    pid=$!
    /usr/lib/wine/wine64 wineboot --init </dev/null >>"$prefix.log" 2>&1
    echo "$pid" >"$prefix.pid"  # the prefix is ready
    ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
