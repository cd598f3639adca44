#!/usr/bin/env bash
# One deploy by one contender: copies directory SRC (a path relative to the
# current directory) to every given host, unpacked under the fresh remote
# directory TARGET (relative to the host's working directory).
#
#   contend.sh CONTENDER SRC TARGET HOST...
#
# Environment: SSH_CONFIG (client config for the OpenSSH tools), RUN_DIR
# (this run's scratch directory: archives and per-host logs go there; the
# program's own output is this script's standard output), and
# for the program QUARN_BIN (QUARN_BASE_BIN for quarn-base), SERVER_PORT, CLIENT_KEY, CLIENT_PP_KEY,
# CLIENT_PASSPHRASE, HOST_FINGERPRINT, BENCH_CIPHER. Exits non-zero when any host failed.
set -uo pipefail

contender=$1 src=$2 target=$3
shift 3
hosts=("$@")
ssh_=(ssh -F "$SSH_CONFIG")
scp_=(scp -F "$SSH_CONFIG" -q)
archive=bench.tar.gz

# Runs "$@ HOST" for every host in parallel and fails when any of them
# failed. Each host's output goes to RUN_DIR/HOST.log.
per_host() {
  local pids=() host pid failed=0
  for host in "${hosts[@]}"; do
    "$@" "$host" >"$RUN_DIR/$host.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
  done
  return "$failed"
}

pack_once() { tar czf "$RUN_DIR/$archive" "$src"; }
pack_once_pigz() { tar -I pigz -cf "$RUN_DIR/$archive" "$src"; }

tar_pipe_host() {
  tar czf - "$src" | "${ssh_[@]}" "$1" "mkdir -p $target && tar xzf - -C $target"
}

scp_then_ssh_host() {
  "${scp_[@]}" -O "$RUN_DIR/$archive" "$1:$archive" &&
    "${ssh_[@]}" "$1" "mkdir -p $target && tar -zxf $archive -C $target && rm -f $archive"
}

# The program's own order of remote steps, one connection each: OS probe,
# the upload's two connections (one held, one transferring), create, unpack,
# remove.
six_connections_host() {
  "${ssh_[@]}" "$1" ver >/dev/null 2>&1
  "${ssh_[@]}" "$1" true &&
    "${scp_[@]}" -O "$RUN_DIR/$archive" "$1:$archive" &&
    "${ssh_[@]}" "$1" "mkdir -p $target" &&
    "${ssh_[@]}" "$1" "tar -zxf $archive -C $target" &&
    "${ssh_[@]}" "$1" "rm -f $archive"
}

# The same steps over OpenSSH's connection sharing: one master connection per
# host, opened by the probe and closed when the host is done; every step is a
# session on it.
control_master_host() {
  # Quoted for ssh's option parser, which splits a value at blanks.
  local socket="\"$RUN_DIR/cm-$1\""
  local shared=(-o ControlPath="$socket" -o ControlMaster=no) rc
  "${ssh_[@]}" -o ControlPath="$socket" -o ControlMaster=yes -o ControlPersist=yes \
    "$1" ver >/dev/null 2>&1
  "${scp_[@]}" "${shared[@]}" -O "$RUN_DIR/$archive" "$1:$archive" &&
    "${ssh_[@]}" "${shared[@]}" "$1" "mkdir -p $target" &&
    "${ssh_[@]}" "${shared[@]}" "$1" "tar -zxf $archive -C $target" &&
    "${ssh_[@]}" "${shared[@]}" "$1" "rm -f $archive"
  rc=$?
  "${ssh_[@]}" "${shared[@]}" -O exit "$1" 2>/dev/null
  return "$rc"
}

scp_plain_host() { "${scp_[@]}" -O -r "$src" "$1:$target"; }

rsync_host() {
  # rsync splits the -e command at blanks; quotes keep the path whole, a
  # doubled quote stands for one.
  rsync -a --stats -e "ssh -F '${SSH_CONFIG//\'/\'\'}'" "$src" "$1:$target/"
}

parallel_scp() {
  local list=$RUN_DIR/hosts.txt
  printf '%s\n' "${hosts[@]}" >"$list"
  parallel-scp -h "$list" -p "${#hosts[@]}" -t 0 -e "$RUN_DIR/pscp-err" \
    -X -F -X "$SSH_CONFIG" -r "$src" "$target" >"$RUN_DIR/pscp.log"
}

# The program, with the plain key, with ("pp") the passphrase-protected one,
# or ("atomic") deploying an atomic release that keeps one previous release,
# ("shared") with a shared folder linked into it.
# QUARN_BIN names the build. The hosts go in through the host option's file
# ".host" in the working directory: thousands of them are more than one
# variable may hold (128 KiB on Linux).
program() {
  local key=(PLUGIN_KEY_PATH="$CLIENT_KEY")
  [ "${1:-}" = pp ] && key=(PLUGIN_KEY_PATH="$CLIENT_PP_KEY" PLUGIN_PASSPHRASE="$CLIENT_PASSPHRASE")
  [ "${1:-}" = atomic ] && key+=(PLUGIN_RELEASE_KEEP=1)
  [ "${1:-}" = shared ] && key+=(PLUGIN_RELEASE_KEEP=1 PLUGIN_RELEASE_SHARED=storage/)
  (IFS=,; echo "${hosts[*]}") >.host
  # exec keeps this pid, so a sampler can watch the program through it.
  echo $$ >"$RUN_DIR/program.pid"
  exec env -i PATH="$PATH" HOME="$HOME" TMPDIR="$RUN_DIR" NO_COLOR=1 \
    PLUGIN_PORT="$SERVER_PORT" PLUGIN_USERNAME="$(id -un)" \
    "${key[@]}" PLUGIN_FINGERPRINT="$HOST_FINGERPRINT" \
    PLUGIN_CIPHERS="$BENCH_CIPHER" PLUGIN_SOURCE="$src" PLUGIN_TARGET="$target" \
    "$QUARN_BIN"
}

case $contender in
  quarn) program ;;
  quarn-pp) program pp ;;
  quarn-atomic) program atomic ;;
  quarn-shared) program shared ;;
  quarn-base) QUARN_BIN=$QUARN_BASE_BIN program ;;
  quarn-base-atomic) QUARN_BIN=$QUARN_BASE_BIN program atomic ;;
  tar-ssh) per_host tar_pipe_host ;;
  scp-ssh) pack_once && per_host scp_then_ssh_host ;;
  scp6) pack_once && per_host six_connections_host ;;
  cm) pack_once && per_host control_master_host ;;
  pigz-ssh) pack_once_pigz && per_host scp_then_ssh_host ;;
  scp) per_host scp_plain_host ;;
  pscp) parallel_scp ;;
  rsync) per_host rsync_host ;;
  *) echo "unknown contender $contender" >&2; exit 2 ;;
esac
