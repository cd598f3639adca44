# Throw-away OpenSSH servers for the benchmark, sourced by bench/run.sh, made
# with scripts/lib/sshd.sh.
#
# Host k (1-based) is the address host_addr k, port $SERVER_PORT. One sshd
# listens on up to 16 of them (its limit of listening sockets), so 500 hosts
# take 32 servers. Every host has its own remote working directory,
# host_root ADDR. All hosts share one Ed25519 host key (so one fingerprint
# checks them all) and accept one Ed25519 client key.
#
# Globals set here: SERVER_PORT, HOSTS (addresses, index 0 = host 1),
# CLIENT_KEY, CLIENT_PP_KEY and CLIENT_PASSPHRASE (the same kind of key with a
# passphrase), HOST_FINGERPRINT, SSH_CONFIG (client config for the OpenSSH tools).

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/sshd.sh"

SERVER_PIDS=()
ADDRESSES_PER_SERVER=16

# 127.0.0.2 to 127.0.0.250, then 127.0.1.1 and up: no .0 or .255.
host_addr() { echo "127.0.$(($1 / 250)).$(($1 % 250 + 1))"; }
host_root() { echo "$BENCH_DIR/roots/$1"; }

make_keys() {
  local keys=$BENCH_DIR/keys
  mkdir -p "$keys"
  ssh-keygen -q -t ed25519 -N '' -C bench-host -f "$keys/host_ed25519"
  ssh-keygen -q -t ed25519 -N '' -C bench-client -f "$keys/client_ed25519"
  # The same kind of key under a passphrase, to show what decrypting it costs.
  CLIENT_PASSPHRASE=bench-passphrase
  ssh-keygen -q -t ed25519 -N "$CLIENT_PASSPHRASE" -C bench-client-pp -f "$keys/client_pp_ed25519"
  cat "$keys/client_ed25519.pub" "$keys/client_pp_ed25519.pub" >"$keys/authorized_keys"
  CLIENT_KEY=$keys/client_ed25519
  CLIENT_PP_KEY=$keys/client_pp_ed25519
  HOST_FINGERPRINT=$(ssh-keygen -l -E sha256 -f "$keys/host_ed25519.pub" | awk '{print $2}')
}

# Client settings for ssh, scp, rsync and parallel-scp, limited to the
# throw-away servers: their host key is new every run, so it is not checked
# against known_hosts. The key exchange is pinned to the one the program's SSH
# library picks first, so that every contender does the same crypto work.
write_client_config() {
  SSH_CONFIG=$BENCH_DIR/ssh_config
  cat >"$SSH_CONFIG" <<EOF
Host 127.0.* $DELAYED_NET.*
  Port $SERVER_PORT
  User $(id -un)
  IdentityFile $(sshd_config_quote "$CLIENT_KEY")
  IdentitiesOnly yes
  IdentityAgent none
  Ciphers $BENCH_CIPHER
  KexAlgorithms $BENCH_KEX
  HostKeyAlgorithms ssh-ed25519
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  BatchMode yes
  LogLevel ERROR
  Compression no
  ControlMaster no
  ControlPath none
EOF
}

# Writes the config of server NAME, listening on the given addresses.
write_server() {
  local name=$1 dir=$BENCH_DIR/servers/$1 addr
  shift
  mkdir -p "$dir"
  {
    for addr in "$@"; do
      echo "ListenAddress $addr:$SERVER_PORT"
      mkdir -p "$(host_root "$addr")"
    done
    # Without SHLVL=1 (set there) the timings would include root's ~/.bashrc.
    sshd_config_lines "$BENCH_DIR/keys/host_ed25519" "$BENCH_DIR/keys/authorized_keys" \
      "$BENCH_DIR/enter.sh"
    cat <<EOF
MaxStartups 1000
MaxSessions 100
LoginGraceTime 60
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
  } >"$dir/sshd_config"
}

# Starts servers for the given addresses, 16 to a server, named PREFIX1, 2, ...
# Words between PREFIX and "--" run the server (e.g. ip netns exec NS).
start_servers_for() {
  local prefix=$1 runner=()
  shift
  while [ "$1" != -- ]; do runner+=("$1"); shift; done
  shift
  local addrs=("$@") i group=0
  for ((i = 0; i < ${#addrs[@]}; i += ADDRESSES_PER_SERVER)); do
    group=$((group + 1))
    local name=$prefix$group
    write_server "$name" "${addrs[@]:i:ADDRESSES_PER_SERVER}"
    /usr/sbin/sshd -t -f "$BENCH_DIR/servers/$name/sshd_config" || return 1
    # -D keeps sshd in the foreground, so $! is the listener itself.
    "${runner[@]}" /usr/sbin/sshd -D -f "$BENCH_DIR/servers/$name/sshd_config" \
      -E "$BENCH_DIR/servers/$name/sshd.log" &
    SERVER_PIDS+=($!)
  done
}

# Waits until host ADDR accepts a command; ssh retries are cheap here. Extra
# words run the client (e.g. ip netns exec NS).
wait_host_ready() {
  local addr=$1 try
  shift
  for try in $(seq 100); do
    "$@" ssh -F "$SSH_CONFIG" -o ConnectTimeout=2 "$addr" true 2>/dev/null && return 0
    sleep 0.1
  done
  echo "sshd on $addr did not come up" >&2
  return 1
}

servers_start() {
  local count=$1 k
  sshd_prepare
  SERVER_PORT=$(sshd_free_port)
  make_keys
  write_client_config
  sshd_write_enter "$BENCH_DIR/enter.sh" "$BENCH_DIR/roots"
  HOSTS=()
  for k in $(seq "$count"); do HOSTS+=("$(host_addr "$k")"); done
  start_servers_for lo -- "${HOSTS[@]}" || return 1
  # One address per server answers once all of its addresses do; 32 servers
  # at a time, since 625 of them one after the other took minutes.
  local pids=() failed=0 pid
  for ((k = 0; k < count; k += ADDRESSES_PER_SERVER)); do
    wait_host_ready "${HOSTS[k]}" &
    pids+=($!)
    if [ ${#pids[@]} -ge 32 ]; then
      for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
      pids=()
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return "$failed"
}

# Stops the listening sshd of every host started above; their session
# processes end with their connections.
servers_stop() {
  local pid
  for pid in "${SERVER_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SERVER_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  SERVER_PIDS=()
}
