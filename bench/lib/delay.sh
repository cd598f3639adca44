# Hosts behind a delayed link, sourced by bench/run.sh.
#
# Two network namespaces of this run: the client's, where the contenders of
# the delayed cells run, and the hosts', where their servers listen on
# $DELAYED_NET.1.1 and up. Each namespace has a tap interface on a vde_switch
# of its own, and wirefilter joins the two switches with DELAY_MS of delay in
# each direction (this kernel has no netem, so the delay is made in user
# space). Nothing leaves the two namespaces. One round-trip time at a time:
# delay_stop takes it all down again, servers included, before the next.
#
# Globals set here: DELAY_MS (half the round-trip time), DELAYED_HOSTS
# (addresses), DELAY_CLIENT (the words that run a command in the client's
# namespace), DELAY_SKIPPED (why the delayed cells cannot run here, or
# empty).

DELAYED_NET=10.213
DELAY_MS=15
DELAY_PIDS=()
DELAY_SERVER_PIDS=()
DELAY_NAMESPACES=()
DELAYED_HOSTS=()
DELAY_CLIENT=()
DELAY_SKIPPED=

# Why namespaces with a delayed link cannot be made here; empty when they can.
delay_unsupported() {
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return; }
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null ||
    { echo "vde2 not installed"; return; }
  [ -c /dev/net/tun ] || { echo "no /dev/net/tun"; return; }
  local probe=quarn-bench-probe-$$
  ip netns add "$probe" 2>/dev/null || { echo "ip netns add fails"; return; }
  ip netns del "$probe"
}

# Records the pid that a daemon writes to FILE once it has detached.
note_daemon_pid() {
  local file=$1 try
  for try in $(seq 100); do
    [ -s "$file" ] && { DELAY_PIDS+=("$(cat "$file")"); return 0; }
    sleep 0.05
  done
  return 1
}

# Starts a vde_switch with tap interface TAP in namespace NS; its control
# directory is DIR.
start_switch() {
  local ns=$1 tap=$2 dir=$3
  ip netns exec "$ns" vde_switch --daemon --sock "$dir" --tap "$tap" \
    --pidfile "$dir.pid" </dev/null >/dev/null && note_daemon_pid "$dir.pid"
}

# Sets up the namespaces and COUNT hosts behind RTT_MS of round-trip time; on
# failure says why in DELAY_SKIPPED.
delay_start() {
  local count=$1 k
  DELAY_MS=$(($2 / 2))
  DELAY_SKIPPED=$(delay_unsupported)
  [ -z "$DELAY_SKIPPED" ] || return 0
  local client=quarn-bench-c$$ hosts=quarn-bench-h$$ dir=$BENCH_DIR/delay-$2ms
  mkdir -p "$dir"
  ip netns add "$client" && DELAY_NAMESPACES+=("$client")
  ip netns add "$hosts" && DELAY_NAMESPACES+=("$hosts")
  DELAY_CLIENT=(ip netns exec "$client")
  if ! { start_switch "$client" qbc0 "$dir/client-switch" &&
         start_switch "$hosts" qbh0 "$dir/hosts-switch" &&
         # Relative plug paths: wirefilter cannot find a switch whose path holds a blank.
         (cd "$dir" && wirefilter --vde-plug client-switch:hosts-switch --delay "$DELAY_MS" \
           --daemon --pidfile "$dir/wirefilter.pid" </dev/null >/dev/null) &&
         note_daemon_pid "$dir/wirefilter.pid"; }; then
    DELAY_SKIPPED="vde_switch or wirefilter did not start"
    return 0
  fi
  ip netns exec "$client" ip link set lo up
  ip netns exec "$client" ip addr add "$DELAYED_NET.0.1/16" dev qbc0
  ip netns exec "$client" ip link set qbc0 up
  ip netns exec "$hosts" ip link set lo up
  DELAYED_HOSTS=()
  for k in $(seq "$count"); do
    DELAYED_HOSTS+=("$DELAYED_NET.1.$k")
    ip netns exec "$hosts" ip addr add "$DELAYED_NET.1.$k/16" dev qbh0
  done
  ip netns exec "$hosts" ip link set qbh0 up
  local first_server=${#SERVER_PIDS[@]} started=0
  start_servers_for delayed ip netns exec "$hosts" -- "${DELAYED_HOSTS[@]}" || started=$?
  DELAY_SERVER_PIDS=("${SERVER_PIDS[@]:first_server}")
  SERVER_PIDS=("${SERVER_PIDS[@]:0:first_server}")
  if [ "$started" -ne 0 ]; then
    DELAY_SKIPPED="sshd did not start in the hosts' namespace"
    return 0
  fi
  for k in $(seq "$count"); do
    wait_host_ready "${DELAYED_HOSTS[k - 1]}" "${DELAY_CLIENT[@]}" ||
      { DELAY_SKIPPED="the delayed hosts did not answer"; return 0; }
  done
}

# Stops the servers, switches and wirefilter started above and removes the
# namespaces.
delay_stop() {
  local pid ns
  for pid in "${DELAY_SERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${DELAY_SERVER_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  DELAY_SERVER_PIDS=()
  for pid in "${DELAY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  DELAY_PIDS=()
  for ns in "${DELAY_NAMESPACES[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  DELAY_NAMESPACES=()
}
