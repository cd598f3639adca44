# Throw-away OpenSSH servers for the benchmark, sourced by bench/run.sh.
#
# Host k (1-based) is one sshd listening on 127.0.0.(k+1):$SERVER_PORT. Every
# host has its own remote working directory, $BENCH_DIR/hosts/hk/root: a
# ForceCommand wrapper changes into it before it runs the client's command,
# so relative remote paths land there. All hosts share one Ed25519 host key
# (so one fingerprint checks them all) and accept one Ed25519 client key.
#
# Globals set here: SERVER_PORT, HOSTS (addresses, index 0 = host 1),
# CLIENT_KEY, CLIENT_PP_KEY and CLIENT_PASSPHRASE (the same kind of key with a
# passphrase), HOST_FINGERPRINT, SSH_CONFIG (client config for the OpenSSH tools).

SERVER_PIDS=()

host_addr() { echo "127.0.0.$(($1 + 1))"; }
host_root() { echo "$BENCH_DIR/hosts/h$1/root"; }

# A port that no socket on this machine listens on yet, on any address.
pick_free_port() {
  local port=$((20000 + $$ % 20000))
  while ss -Hltn "sport = :$port" | grep -q .; do
    port=$((port + 1))
  done
  echo "$port"
}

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
Host 127.0.0.*
  Port $SERVER_PORT
  User $(id -un)
  IdentityFile $CLIENT_KEY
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

write_host() {
  local k=$1 dir=$BENCH_DIR/hosts/h$1
  mkdir -p "$dir/root"
  cat >"$dir/enter.sh" <<EOF
#!/bin/sh
cd '$dir/root' || exit 1
exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
EOF
  chmod +x "$dir/enter.sh"
  cat >"$dir/sshd_config" <<EOF
ListenAddress $(host_addr "$k"):$SERVER_PORT
HostKey $BENCH_DIR/keys/host_ed25519
PidFile none
AuthorizedKeysFile $BENCH_DIR/keys/authorized_keys
AuthenticationMethods publickey
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
UseDNS no
MaxStartups 1000
MaxSessions 100
LoginGraceTime 60
PrintMotd no
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
Subsystem sftp /usr/lib/openssh/sftp-server
ForceCommand $dir/enter.sh
LogLevel ERROR
# The login shell (bash for root) would otherwise source the user's ~/.bashrc
# on every command it runs for sshd, which measures that file, not the copy.
SetEnv SHLVL=1
EOF
}

# Waits until host k accepts a command; ssh retries are cheap here.
wait_host_ready() {
  local addr=$1 try
  for try in $(seq 100); do
    ssh -F "$SSH_CONFIG" -o ConnectTimeout=2 "$addr" true 2>/dev/null && return 0
    sleep 0.1
  done
  echo "sshd on $addr did not come up" >&2
  return 1
}

servers_start() {
  local count=$1 k
  [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
  SERVER_PORT=$(pick_free_port)
  make_keys
  write_client_config
  HOSTS=()
  for k in $(seq "$count"); do
    write_host "$k"
    /usr/sbin/sshd -t -f "$BENCH_DIR/hosts/h$k/sshd_config" || return 1
    # -D keeps sshd in the foreground, so $! is the listener itself.
    /usr/sbin/sshd -D -f "$BENCH_DIR/hosts/h$k/sshd_config" -E "$BENCH_DIR/hosts/h$k/sshd.log" &
    SERVER_PIDS+=($!)
    HOSTS+=("$(host_addr "$k")")
  done
  for k in $(seq "$count"); do
    wait_host_ready "${HOSTS[k - 1]}" || return 1
  done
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
