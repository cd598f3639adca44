#!/bin/sh
# Forced command of the end-to-end tests' sshds. Runs one session's command in
# the host's own working directory, either as a Unix-like host (through
# /bin/sh, or through bash with WORK_DIR.home as its home directory) or as a
# Windows host, whose command-interpreter lines Wine's cmd runs in the
# private prefix WINE_PREFIX (see wine_prefix.sh), and records every command
# it is given.
#
#   ForceCommand /path/host.sh WORK_DIR unix|bash|windows [WINE_PREFIX]
#
# Each command is appended to WORK_DIR.log before it runs. If WORK_DIR.rules
# exists it is sourced first, with the command in $cmd, so a test can make
# chosen commands fail, write to standard error or stall.
set -u
work_dir=$1
os_type=$2
wine_prefix=${3-}
cmd=${SSH_ORIGINAL_COMMAND-}
cd "$work_dir" || exit 1
printf '%s\n' "$cmd" >>"$work_dir.log"

# How often the command text has been logged so far, this run included.
times_run() {
  grep -cxF -- "$cmd" "$work_dir.log"
}

# Waits, for 30 seconds at most, until the command log FILE holds a line that
# starts with PREFIX; lets one host's failure wait for another host's progress.
await_logged() {
  for _ in $(seq 300); do
    grep -q "^$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits, for 30 seconds at most, until an archive ("*.tar.gz") is being
# written in directory DIR: there, an upload has begun. (Its sink starts
# earlier, beside the OS probe, and is logged then.)
await_archive() {
  for _ in $(seq 300); do
    for file in "$1"/*.tar.gz; do
      [ -e "$file" ] && return 0
    done
    sleep 0.1
  done
  return 1
}

if [ -f "$work_dir.rules" ]; then
  . "$work_dir.rules"
fi

# A Windows host: its programs (tar, the scp sink) are the Unix ones, given
# their arguments as a Windows program reads them from its command line (see
# windows_program.py); every other line goes to Wine's cmd as the one line of
# a batch file, so that the interpreter reads exactly the line sent. Its
# standard input stays the session's, at its end as the program leaves it,
# so that a command that asks a question shows it.
run_windows() {
  case $cmd in
    "tar "* | "scp -tr "*) exec python3 "${0%/*}/windows_program.py" "$cmd" ;;
  esac
  batch=$work_dir.$$.bat
  printf '%s\r\n' "$cmd" >"$batch"
  WINEPREFIX=$wine_prefix WINEDEBUG=-all /usr/lib/wine/wine64 cmd /q /c "..\\${batch##*/}"
  status=$?
  rm -f "$batch"
  exit "$status"
}

case $os_type in
  windows) run_windows ;;
  bash)
    mkdir -p "$work_dir.home"
    export HOME="$work_dir.home"
    exec bash -c "$cmd"
    ;;
  *) exec /bin/sh -c "$cmd" ;;
esac
