#!/usr/bin/env bash
# Benchmark: what judging host keys by a large known_hosts costs a job. Each
# program given deploys one small file to N throw-away sshd hosts on loopback
# (no fingerprint, strict-host-keys on, so every host is judged by the
# runner's ~/.ssh/known_hosts), once with a known_hosts of L hashed lines
# about other hosts followed by the targets' own hashed lines, and once with
# the targets' lines alone; the difference is what the L lines cost.
#
#   bench/known_hosts.sh [--hosts 100] [--lines 10000] [--reps 3] PROGRAM...
#
# PROGRAM is a built quarn-scp (say, this tree's and an older revision's,
# each built with -DCMAKE_BUILD_TYPE=Release). Prints, per program and
# known_hosts, the median wall and CPU (user + system) seconds of the runs.
# It only measures: nothing here passes or fails on a time.
set -euo pipefail

BENCH_SRC=$(cd "$(dirname "$0")" && pwd)
BENCH_CIPHER=aes128-gcm@openssh.com
BENCH_KEX=curve25519-sha256
DELAYED_NET=127.255  # no delayed hosts here; the client config names the net
hosts=100 lines=10000 reps=3

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

while [ $# -gt 0 ]; do
  case $1 in
    --hosts) hosts=$2; shift ;;
    --lines) lines=$2; shift ;;
    --reps) reps=$2; shift ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || usage
programs=()
for program in "$@"; do programs+=("$(realpath "$program")"); done  # each run starts elsewhere

source "$BENCH_SRC/lib/servers.sh"

BENCH_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quarn-known-hosts-bench.XXXXXX")
trap 'servers_stop; rm -rf "$BENCH_DIR"' EXIT
say() { echo "known_hosts bench: $*" >&2; }

say "starting $hosts hosts"
servers_start "$hosts"

# known_hosts files: the targets' lines alone, and after $lines lines about
# other hosts; every line hashed, as ssh-keygen -H leaves a file.
make_known_hosts() {
  local host_key other_key addr i
  host_key=$(cut -d' ' -f1,2 "$BENCH_DIR/keys/host_ed25519.pub")
  ssh-keygen -q -t ed25519 -N '' -C bench-other -f "$BENCH_DIR/keys/other_ed25519"
  other_key=$(cut -d' ' -f1,2 "$BENCH_DIR/keys/other_ed25519.pub")
  for addr in "${HOSTS[@]}"; do echo "[$addr]:$SERVER_PORT $host_key"; done >"$BENCH_DIR/targets"
  for ((i = 0; i < lines; i++)); do echo "host-$i.example.com $other_key"; done >"$BENCH_DIR/large"
  cat "$BENCH_DIR/targets" >>"$BENCH_DIR/large"
  local name
  for name in targets large; do
    mkdir -p "$BENCH_DIR/home-$name/.ssh"
    ssh-keygen -q -H -f "$BENCH_DIR/$name" >/dev/null 2>&1
    mv "$BENCH_DIR/$name" "$BENCH_DIR/home-$name/.ssh/known_hosts"
  done
}
make_known_hosts
mkdir -p "$BENCH_DIR/src"
echo "bench" >"$BENCH_DIR/src/file.txt"
(IFS=,; echo "${HOSTS[*]}") >"$BENCH_DIR/src/.host"

# One deploy by PROGRAM with HOME at home-NAME; prints "wall cpu".
run_once() {
  local program=$1 name=$2 out=$BENCH_DIR/out.log
  find "$BENCH_DIR/roots" -mindepth 2 -delete
  if ! (cd "$BENCH_DIR/src" && /usr/bin/time -q -f '%e %U %S' -o "$BENCH_DIR/time" \
        env -i PATH="$PATH" HOME="$BENCH_DIR/home-$name" TMPDIR="$BENCH_DIR" NO_COLOR=1 \
        PLUGIN_PORT="$SERVER_PORT" PLUGIN_USERNAME="$(id -un)" PLUGIN_KEY_PATH="$CLIENT_KEY" \
        PLUGIN_STRICT_HOST_KEYS=true PLUGIN_CIPHERS="$BENCH_CIPHER" \
        PLUGIN_SOURCE=file.txt PLUGIN_TARGET=site "$program") >"$out" 2>&1; then
    tail -n 5 "$out" >&2
    say "$program failed with known_hosts $name"
    exit 1
  fi
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$BENCH_DIR/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-50s %-22s %8s %8s\n' program known_hosts wall_s cpu_s
for program in "${programs[@]}"; do
  for name in targets large; do
    : >"$BENCH_DIR/runs"
    for ((r = 0; r < reps; r++)); do run_once "$program" "$name" >>"$BENCH_DIR/runs"; done
    label=$([ "$name" = large ] && echo "$lines + $hosts lines" || echo "$hosts lines")
    printf '%-50s %-22s %8s %8s\n' "$program" "$label" \
      "$(cut -d' ' -f1 "$BENCH_DIR/runs" | median)" "$(cut -d' ' -f2 "$BENCH_DIR/runs" | median)"
  done
done
