#!/usr/bin/env bash
# Benchmark: whole deploys by quarn-scp and by the standard OpenSSH tools to
# 1, 10, 20 and 100 throw-away sshd servers on loopback, side by side, and to
# 1 and 20 servers behind 30, 100 and 200 ms of round-trip time.
#
#   bench/run.sh [--quick | --full] [--reps N] [--budget SECONDS] [--hosts 1,10,20,100]
#                [--workloads w1,w2,w3] [--contenders quarn,tar-ssh,...] [--baseline REV]
#                [--fleet 1000,2000,5000] [--fleet-rounds N] [--rollback-hosts N] [--release-down N]
#                [--delays 30,100,200] [--delay-hosts 1,20] [--delay-rounds N]
#                [--no-delay] [--no-install] [--no-build] [--keep]
#
# The default run (15 to 20 minutes on 15 cores) sends the big file to one
# host only; --full also sends it to 10 and 20 hosts, the small file to 300
# and 500, and the small file to 1,000, 2,000 and 5,000 hosts (10,000 too
# where the hard descriptor limit is at least 20,000 and there are 16 GiB),
# one run each by the program and by `tar czf | ssh tar xzf` with their peak
# threads, descriptors and memory (about 35 minutes more in all; the fleet runs
# to 10,000 hosts took 8 minutes on 15 cores). --fleet sets those
# counts alone, and --fleet-rounds how many interleaved rounds of them (1). Every run also times a rollback over 128 hosts
# (--rollback-hosts) against a good run; --full and --release-down time a job
# to 1,000 (N) hosts of which one is down, in place and as a release. --quick
# is a smoke run of every path (two to three minutes). --baseline also
# measures the program as built from git revision REV ("quarn-scp at REV").
# --delays sets the round-trip times of the delayed hosts (ms; the artifact
# goes behind the first only), and their cells of the small file run
# --delay-rounds interleaved rounds (7). --no-delay skips the delayed hosts.
# Prints the results table, the program's per-phase cost and its resources at
# the largest host count, and saves the report to build-bench/bench-report.txt.
# It only measures: nothing here passes or fails on a time. BENCH_JOBS sets
# the build's parallel jobs (default: every core).
set -euo pipefail

BENCH_SRC=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$BENCH_SRC")
BUILD_DIR=$REPO/build-bench
REPORT=$BUILD_DIR/bench-report.txt
BENCH_CIPHER=aes128-gcm@openssh.com
BENCH_KEX=curve25519-sha256
TARGET=deploy

reps=3
budget=10
big_counts=1
host_counts=1,10,20,100
workloads=w1,w2,w3
contenders=quarn,quarn-base,quarn-pp,quarn-atomic,quarn-base-atomic,tar-ssh,scp-ssh,pigz-ssh,scp6,cm,scp,pscp,rsync
big_mib=512
delay_counts=1,20
delays=30,100,200
delay_rounds=7
fleet_counts=
fleet_rounds=1
rollback_hosts=128
release_down=
baseline=
install=1 build=1 keep=0 quick=0 delay=1

usage() { sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

# 10,000 hosts take 625 sshds and, in the program, up to 20,000 descriptors.
full_fleet_counts() {
  if [ "$(ulimit -Hn)" -ge 20000 ] && [ "$(awk '/MemTotal/ { print $2 }' /proc/meminfo)" -ge 16000000 ]; then
    echo 1000,2000,5000,10000
  else
    echo 1000,2000,5000
  fi
}

RUN_ARGS="$*"
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 reps=1 host_counts=1,3 big_mib=32 big_counts=1,3 delay_counts=1,3 delays=30,200 delay_rounds=1 rollback_hosts=3 ;;
    --full) big_counts=1,10,20 host_counts=1,10,20,100,300,500 fleet_counts=$(full_fleet_counts)
      release_down=1000 ;;
    --release-down) release_down=$2; shift ;;
    --fleet) fleet_counts=$2; shift ;;
    --fleet-rounds) fleet_rounds=$2; shift ;;
    --rollback-hosts) rollback_hosts=$2; shift ;;
    --baseline) baseline=$2; shift ;;
    --no-delay) delay=0 ;;
    --delays) delays=$2; shift ;;
    --delay-hosts) delay_counts=$2; shift ;;
    --delay-rounds) delay_rounds=$2; shift ;;
    --reps) reps=$2; shift ;;
    --budget) budget=$2; shift ;;
    --hosts) host_counts=$2; shift ;;
    --workloads) workloads=$2; shift ;;
    --contenders) contenders=$2; shift ;;
    --no-install) install=0 ;;
    --no-build) build=0 ;;
    --keep) keep=1 ;;
    *) usage ;;
  esac
  shift
done

source "$BENCH_SRC/lib/servers.sh"
source "$BENCH_SRC/lib/delay.sh"
source "$BENCH_SRC/lib/measure.sh"
source "$BENCH_SRC/lib/phases.sh"
source "$BENCH_SRC/lib/report.sh"
source "$BENCH_SRC/lib/fleet.sh"

say() { echo "bench: $*" >&2; }

install_tools() {
  "$REPO/scripts/install-deps.sh" --for bench
}

# Builds the program as users get it for speed; a failing build stops the suite.
build_program() {
  QUARN_BIN=$BUILD_DIR/quarn-scp
  [ "$build" -eq 1 ] || return 0
  say "building quarn-scp (Release) in $BUILD_DIR"
  local log=$BENCH_DIR/build.log
  if ! { cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
         cmake --build "$BUILD_DIR" --target quarn-scp -j "${BENCH_JOBS:-$(nproc)}"; } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    say "quarn-scp does not build"
    exit 1
  fi
}

# Builds the program of git revision $baseline the same way, for the
# quarn-base rows; without --baseline they say "not installed".
build_baseline() {
  QUARN_BASE_BIN=
  [ -n "$baseline" ] || return 0
  # The sources stay beside the build: its cache names their directory.
  local src=$BUILD_DIR/base-$baseline-src dir=$BUILD_DIR/base-$baseline
  QUARN_BASE_BIN=$dir/quarn-scp
  if [ -x "$QUARN_BASE_BIN" ] && [ "$build" -eq 0 ]; then return 0; fi
  say "building quarn-scp at $baseline (Release) in $dir"
  mkdir -p "$src"
  if ! { git -C "$REPO" archive "$baseline" | tar -x -C "$src" &&
         cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
         cmake --build "$dir" --target quarn-scp -j "${BENCH_JOBS:-$(nproc)}"; } >"$BENCH_DIR/base-build.log" 2>&1; then
    tail -n 20 "$BENCH_DIR/base-build.log" >&2
    say "quarn-scp at $baseline does not build"
    exit 1
  fi
}

make_workloads() {
  SRC_DIR=$BENCH_DIR/src
  mkdir -p "$SRC_DIR" "$BENCH_DIR/bin"
  g++ -O2 -std=c++20 -o "$BENCH_DIR/bin/gen_workload" "$BENCH_SRC/gen_workload.cc"
  local w
  for w in ${workloads//,/ }; do
    read -r WL_FILES[$w] WL_BYTES[$w] < <("$BENCH_DIR/bin/gen_workload" "$w" "$SRC_DIR/$w" "$big_mib")
    say "workload $w: ${WL_FILES[$w]} files, ${WL_BYTES[$w]} bytes"
  done
}

cleanup() {
  servers_stop
  delay_stop
  if [ "$keep" -eq 1 ]; then
    say "kept $BENCH_DIR"
  else
    rm -rf "$BENCH_DIR"
  fi
}

# Host counts and contenders that each workload is measured with: the big
# file goes to $big_counts only (at most 20 hosts), the artifact to 100 hosts
# at most; the plain scp copy (no tar) is the throughput reference for the big
# file only; the six-connection and shared-connection flows matter where
# connections dominate; so do the program's runs with a passphrase key and
# with an atomic release (one previous release kept), set against its plain run
# (and, named in --contenders only, quarn-shared: the release with a shared
# folder, storage/, linked into it).
# Behind the delayed link: the artifact and the small file, the program and
# the OpenSSH flows; beyond the first round-trip time, the small file only,
# by the program (plain and release) and the two flows its round trips are
# set against.
counts_for() {
  local c
  for c in ${host_counts//,/ }; do
    [ "$1" = w2 ] && [[ ,$big_counts, != *,$c,* ]] && continue
    [ "$1" = w1 ] && [ "$c" -gt 100 ] && continue
    echo "$c"
  done
}

contenders_for() {
  local c w=${1%+*} first_delay=${delays%%,*}
  for c in ${contenders//,/ }; do
    [ "$c" = quarn-pp ] && [ "$1" != w3 ] && continue
    [[ $c = quarn*atomic || $c = quarn-shared ]] && [ "$w" != w3 ] && continue
    [ "$c" = scp ] && [ "$1" != w2 ] && continue
    [ "$c" = scp6 ] && [ "$1" = w2 ] && continue
    [ "$c" = cm ] && [ "$1" = w2 ] && continue
    [[ $c = quarn-base* ]] && [ -z "$baseline" ] && continue
    if [[ $1 = *+* ]]; then
      case $c in quarn-pp | pscp | rsync) continue ;; esac
      if [ "$1" != "$w+${first_delay}ms" ]; then
        case $c in pigz-ssh | scp6 | cm) continue ;; esac
      fi
    fi
    echo "$c"
  done
}

# Points the cells at the loopback hosts ("lo") or at the delayed ones.
use_hosts() {
  if [ "$1" = lo ]; then
    ACTIVE_HOSTS=("${HOSTS[@]}") RUNNER=()
  else
    ACTIVE_HOSTS=("${DELAYED_HOSTS[@]}") RUNNER=("${DELAY_CLIENT[@]}")
  fi
}

max_of() { tr , '\n' <<<"$1" | sort -n | tail -n 1; }

# Each round-trip time in turn: its namespaces and hosts, the cells behind
# it (the artifact behind the first only: its 40 MiB a host are bound by the
# one wirefilter, not by round trips), the phases of one run, and down again.
measure_delayed() {
  [ "$delay" -eq 1 ] || return 0
  local top rtt w n first=1
  top=$(max_of "$delay_counts")
  for rtt in ${delays//,/ }; do
    say "starting $top sshd hosts behind $rtt ms of round-trip time"
    delay_start "$top" "$rtt"
    if [ -n "$DELAY_SKIPPED" ]; then
      say "delayed hosts skipped: $DELAY_SKIPPED"
      delay_stop
      return 0
    fi
    use_hosts delayed
    measure_delayed_references "$rtt"
    for w in ${workloads//,/ }; do
      [ "$w" = w2 ] && continue
      [ "$w" = w1 ] && [ "$first" -eq 0 ] && continue
      for n in ${delay_counts//,/ }; do
        # shellcheck disable=SC2046
        measure_cells "$w+${rtt}ms" "$n" $(contenders_for "$w+${rtt}ms")
      done
    done
    measure_delayed_phases "$rtt"
    use_hosts lo
    delay_stop
    first=0
  done
}

main() {
  [ "$install" -eq 1 ] && install_tools
  mkdir -p "$BUILD_DIR"
  BENCH_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quarn-bench.XXXXXX")
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  declare -gA WL_FILES WL_BYTES
  build_program
  build_baseline
  make_workloads
  local top
  top=$(max_of "$host_counts,$rollback_hosts${fleet_counts:+,$fleet_counts}${release_down:+,$((release_down - 1))}")
  say "starting $top sshd hosts on 127.0.0.2-$(host_addr "$top")"
  servers_start "$top"
  use_hosts lo
  export SSH_CONFIG SERVER_PORT CLIENT_KEY CLIENT_PP_KEY CLIENT_PASSPHRASE HOST_FINGERPRINT \
    BENCH_CIPHER QUARN_BIN QUARN_BASE_BIN
  CELLS=$BENCH_DIR/cells.tsv
  : >"$CELLS"
  phases_prepare
  measure_references
  local w n
  for w in ${workloads//,/ }; do
    for n in $(counts_for "$w"); do
      # shellcheck disable=SC2046
      measure_cells "$w" "$n" $(contenders_for "$w")
    done
  done
  measure_delayed
  measure_resources "$(max_of "$host_counts")"
  measure_rollback
  measure_release_down
  measure_fleet
  measure_phases
  print_report | tee "$REPORT"
  say "report saved to $REPORT"
}

main
