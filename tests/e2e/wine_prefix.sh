#!/bin/sh
# Makes and ends the private Wine prefix whose cmd interprets the Windows
# hosts' command lines (see host.sh). ctest runs "start" once before the
# tests that start Windows hosts and "stop" once after them.
#
#   wine_prefix.sh start|stop PREFIX
#
# "start" makes a fresh PREFIX (about 4 s) served by a wineserver that stays
# until "stop", and then PREFIX.ready. The server stays because the first
# Wine program of a server also starts Wine's own background programs with
# its standard output and error: started by a host's command, they would
# hold that SSH channel open until the server ended. Here they get a log
# file (PREFIX.log). "stop" ends the server of PREFIX, and with it every
# Wine process it serves, and removes PREFIX.
set -eu
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko: cmd needs neither, and without them the prefix is made
# with no attempt to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver

# Ends the server of PREFIX, if one runs, and waits for its end: 10 s for
# wineserver -k's signal, then it is killed.
stop() {
  if [ -d "$prefix" ]; then
    "$wineserver" -k 2>/dev/null || true
    if ! timeout 10 "$wineserver" -w; then
      echo "the wineserver of $prefix still runs 10 s after wineserver -k: killed" >&2
      "$wineserver" -k9 2>/dev/null || true
      "$wineserver" -w
    fi
  fi
  rm -rf "$prefix" "$prefix.ready" "$prefix.log"
}

case $action in
  start)
    stop  # what an interrupted run left
    mkdir -p "$prefix"
    # Without --foreground the server goes to the background once it serves
    # the prefix, so wineboot finds it and starts no server of its own.
    "$wineserver" --persistent </dev/null >"$prefix.log" 2>&1
    /usr/lib/wine/wine64 wineboot --init </dev/null >>"$prefix.log" 2>&1
    touch "$prefix.ready"
    ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
