# Throw-away OpenSSH servers on loopback addresses, for scripts/demo.sh and the
# benchmark (sourced by both). Every path may hold blanks: each one written into
# a config or a command line is quoted for the reader there.
#
# Each server address reached has a remote working directory of its own,
# ROOTS/ADDRESS: the servers' forced command (sshd_write_enter) changes into
# it before it runs the client's command, so relative remote paths land there.

# Prints WORD quoted for a POSIX shell.
sshd_shell_quote() {
  local q=\'
  printf "'%s'" "${1//$q/$q\\$q$q}"
}

# Prints PATH quoted for an sshd_config or ssh_config argument.
sshd_config_quote() {
  local path=${1//\\/\\\\}
  printf '"%s"' "${path//\"/\\\"}"
}

# Creates sshd's privilege separation directory, which it needs when run as root.
sshd_prepare() {
  if [ "$(id -u)" -eq 0 ]; then mkdir -p /run/sshd; fi
}

# Prints a port that no socket on this machine listens on yet, on any address.
# The search starts at a place drawn from the shell's pid, so that runs side by
# side seldom try the same ports; a server may still lose its port to another
# program before it binds it, which its caller sees as a server that ends.
sshd_free_port() {
  local port=$((20000 + $$ % 20000))
  while ss -Hltn "sport = :$port" | grep -q .; do
    port=$((port + 1))
  done
  echo "$port"
}

# Writes the executable forced command FILE: it enters ROOTS/ADDRESS, ADDRESS
# being the server address that the client reached, and runs the client's command there.
sshd_write_enter() {
  local file=$1 roots=$2
  cat >"$file" <<EOF
#!/bin/sh
# SSH_CONNECTION is "client-address client-port server-address server-port".
set -- \$SSH_CONNECTION
cd $(sshd_shell_quote "$roots")/"\$3" || exit 1
exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
EOF
  chmod +x "$file"
}

# Prints the settings every throw-away server shares: host key HOST_KEY, the
# client keys in AUTHORIZED_KEYS, logins by the user running this and with a
# public key only, no PAM, the forced command ENTER (of sshd_write_enter). The
# caller adds its ListenAddress lines, and any other setting once.
sshd_config_lines() {
  local host_key=$1 authorized_keys=$2 enter=$3
  cat <<EOF
HostKey $(sshd_config_quote "$host_key")
PidFile none
AllowUsers $(id -un)
AuthorizedKeysFile $(sshd_config_quote "$authorized_keys")
AuthenticationMethods publickey
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
UseDNS no
PrintMotd no
ForceCommand $(sshd_shell_quote "$enter")
LogLevel ERROR
# The login shell (bash for root) would otherwise source the user's ~/.bashrc
# for every command it runs for sshd.
SetEnv SHLVL=1
EOF
}
