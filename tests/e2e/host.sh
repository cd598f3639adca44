#!/bin/sh
# Forced command of the end-to-end tests' sshds. Runs one session's command in
# the host's own working directory, either as a Unix-like host (through
# /bin/sh, or through bash with WORK_DIR.home as its home directory) or as a
# stand-in for a Windows host's command interpreter, and records every
# command it is given.
#
#   ForceCommand /path/host.sh WORK_DIR unix|bash|windows
#
# Each command is appended to WORK_DIR.log before it runs. If WORK_DIR.rules
# exists it is sourced first, with the command in $cmd, so a test can make
# chosen commands fail, write to standard error or stall.
set -u
work_dir=$1
os_type=$2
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

not_recognized() {
  printf "'%s' is not recognized as an internal or external command,\noperable program or batch file.\n" \
    "${cmd%% *}" >&2
  exit 1
}

# A path word as the command interpreter reads it: in double quotes, or
# without any blank.
cmd_path() {
  case $1 in
    \"*\") path=${1#\"} path=${path%\"} ;;
    *" "*) not_recognized ;;
    *) path=$1 ;;
  esac
  case $path in
    *\"*) not_recognized ;;
  esac
}

run_windows() {
  case $cmd in
    ver)
      printf '\nMicrosoft Windows [Version 10.0.20348.2700]\n'
      ;;
    "DEL /F /S "*)
      cmd_path "${cmd#DEL /F /S }"
      if [ -e "$path" ]; then
        rm -rf -- "$path" && printf 'Deleted file - %s\n' "$PWD/$path"
      fi
      ;;
    "if not exist "*" mkdir "*)
      rest=${cmd#if not exist }
      target=${rest%% mkdir *}
      [ "$rest" = "$target mkdir $target" ] || not_recognized
      cmd_path "$target"
      [ -e "$path" ] || mkdir -p -- "$path"
      ;;
    "tar "* | "scp -tr "*)
      exec /bin/sh -c "$cmd"
      ;;
    *)
      not_recognized
      ;;
  esac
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
