#!/usr/bin/env bash
# Runs the set-up as a newcomer meets it: makes a fresh Debian 12 root (apt
# and what it needs, nothing more) with mmdebstrap, clones this checkout's
# committed HEAD into it, and runs `scripts/demo.sh` and then
# `scripts/test.sh` there, unmodified, as root, reporting each one's time. The
# logs stay in build-fresh/; the root is removed at the end. Needs root; takes
# a while (the tests run at full width inside), so it stays out of CI.
#
# Each command runs in mount and PID namespaces of its own: the root's mounts
# (proc, sys, dev, dev/pts, dev/shm) are never seen outside, and when the
# command ends, the kernel ends every process it left and then the mounts with
# the namespace, also when this script is cut short. The machine's network is shared, for
# apt, npm and the tests' servers on loopback, and so are its apt sources and
# the certificate authorities it trusts; policy-rc.d keeps the sshd that
# installing openssh-server would start from starting on port 22.
#
#   scripts/fresh-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian_root.sh
repo=$PWD

[ "$(id -u)" -eq 0 ] || { echo "$0: needs root, for mmdebstrap's root mode, mounts and chroot" >&2; exit 1; }
scripts/install-deps.sh --for fresh-check

logs=$repo/build-fresh
mkdir -p "$logs"
root=$(mktemp -d /var/tmp/quarn-fresh.XXXXXX)
cleanup() {
  # Only the namespace holds mounts under the root; should one show here,
  # removing the tree would reach into what it mounts.
  if findmnt -rn -o TARGET | grep -qF "$root"; then
    umount -R "$root" || { echo "$0: left $root, still mounted" >&2; return; }
  fi
  rm -rf "$root"
}
trap cleanup EXIT

echo "== a fresh Debian 12 root in $root"
started=$SECONDS
debian_root_make "$root" --variant=apt >"$logs/mmdebstrap.log" 2>&1 ||
  { tail -n 40 "$logs/mmdebstrap.log"; echo "mmdebstrap failed, see $logs/mmdebstrap.log" >&2; exit 1; }
printf '#!/bin/sh\n# No service starts in this root.\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
for file in /etc/resolv.conf /etc/hosts; do
  [ -s "$root$file" ] || cp -L "$file" "$root$file"
done
# TLS as this machine trusts it, for npm: its local certificate authorities,
# which the root's ca-certificates takes in once apt installs it.
mkdir -p "$root/usr/local/share/ca-certificates"
cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
git clone --quiet "$repo" "$root/root/quarn-scp"
echo "   made in $((SECONDS - started)) s: $(git -C "$root/root/quarn-scp" log --oneline -1)"

# inside ROOT COMMAND: runs COMMAND in the clone, in the root, with the
# environment of a fresh root login; writes its output to the screen and to
# build-fresh/NAME.log (NAME: the command's file name) and reports its time.
inside() {
  local root=$1 command=$2 log begun status
  log=$logs/$(basename "$command" .sh).log
  echo "== $command"
  begun=$SECONDS
  set +e
  unshare --mount --pid --fork --propagation private --kill-child -- \
    bash -c "$(declare -f in_namespace); in_namespace \"\$@\"" in_namespace "$root" "$command" \
    2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  echo "== $command: exit status $status, $((SECONDS - begun)) s (log: $log)"
  return "$status"
}

# in_namespace ROOT COMMAND: the part that runs in the namespaces.
in_namespace() {
  local root=$1 command=$2
  set -e
  # A mount point of its own, so that unshare --propagation works inside the
  # root too (the Dropbear fixture's mount namespace).
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM="${TERM:-dumb}" \
    ${NODE_EXTRA_CA_CERTS:+NODE_EXTRA_CA_CERTS="$NODE_EXTRA_CA_CERTS"} \
    /bin/bash -c 'cd /root/quarn-scp && exec "$1"' bash "$command"
}

inside "$root" scripts/demo.sh
inside "$root" scripts/test.sh
echo "== both ran clean in a fresh root in $((SECONDS - started)) s"
