#!/usr/bin/env bash
# Shows quarn-scp at work: builds it, starts two throw-away OpenSSH servers on
# 127.0.0.2 and 127.0.0.3, deploys a small sample tree to both with the
# settings in PLUGIN_ variables (as a CI pipeline hands them to a step), shows
# the output and the deployed files, and stops the servers again.
# Works as root and as an ordinary user (who needs sudo only for missing packages).
#
#   scripts/demo.sh                runs build/quarn-scp, built first
#   scripts/demo.sh --image IMAGE  runs the entry point of the container image
#                                  IMAGE with buildah, as a runner runs a step's
#                                  image (as root; scripts/image.sh does this)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/lib/sshd.sh

image=
if [ "${1-}" = --image ]; then
  image=${2:?usage: $0 [--image IMAGE]}
fi

scripts/install-deps.sh --for demo

if [ -z "$image" ]; then
  echo "== building quarn-scp"
  cmake -S . -B build >/dev/null
  cmake --build build --target quarn-scp -j "$(nproc)" >/dev/null
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/quarn-demo.XXXXXX")
server_pids=()
container=
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$container" ] || buildah rm "$container" >/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT

user=$(id -un)
ssh-keygen -q -t ed25519 -N '' -C quarn-demo-client -f "$demo/client_key"
# Both servers share one host key, so the pipeline pins it with one fingerprint.
ssh-keygen -q -t ed25519 -N '' -C quarn-demo-host -f "$demo/host_key"
fingerprint=$(ssh-keygen -l -E sha256 -f "$demo/host_key.pub" | cut -d' ' -f2)

sshd_prepare
sshd_write_enter "$demo/enter.sh" "$demo/roots"

# start_server ADDRESS: starts sshd on a free port of ADDRESS, whose sessions
# run in $demo/roots/ADDRESS; sets server_port.
start_server() {
  local address=$1 dir=$demo/servers/$1
  mkdir -p "$dir" "$demo/roots/$address"
  for _ in $(seq 20); do
    local port
    port=$(sshd_free_port)
    {
      echo "ListenAddress $address:$port"
      sshd_config_lines "$demo/host_key" "$demo/client_key.pub" "$demo/enter.sh"
    } >"$dir/sshd_config"
    /usr/sbin/sshd -D -e -f "$dir/sshd_config" >"$dir/sshd.log" 2>&1 &
    local pid=$!
    for _ in $(seq 50); do
      if ! kill -0 "$pid" 2>/dev/null; then break; fi # the port was taken: try another
      if (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; then
        server_pids+=("$pid")
        server_port=$port
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
  done
  echo "could not start sshd on $address:" >&2
  cat "$dir/sshd.log" >&2
  return 1
}

echo "== starting two OpenSSH servers"
start_server 127.0.0.2
port_a=$server_port
start_server 127.0.0.3
port_b=$server_port
echo "   127.0.0.2:$port_a and 127.0.0.3:$port_b, host key $fingerprint"

# The pipeline's checkout: a small site with a draft that is not deployed.
workspace=$demo/workspace
mkdir -p "$workspace/site/css" "$demo/tmp"
echo '<h1>Hello from quarn-scp</h1>' >"$workspace/site/index.html"
echo 'h1 { color: teal; }' >"$workspace/site/css/style.css"
echo 'not for the servers' >"$workspace/site/draft.md"

settings=(
  "TMPDIR=$demo/tmp"
  "PLUGIN_HOST=127.0.0.2:$port_a,127.0.0.3:$port_b"
  "PLUGIN_USERNAME=$user"
  "PLUGIN_KEY_PATH=$demo/client_key"
  "PLUGIN_FINGERPRINT=$fingerprint"
  "PLUGIN_SOURCE=site,!site/draft.md"
  "PLUGIN_TARGET=www/current"
  "PLUGIN_STRIP_COMPONENTS=1"
  "PLUGIN_RM=true"
)
set +e
if [ -n "$image" ]; then
  echo "== running the entry point of $image in the pipeline's working directory"
  # As a runner runs a step's image: its own entry point, with the checkout
  # (here the whole demo directory, at the same path) mounted and the working
  # directory, and the settings in the environment. Chroot isolation shares the
  # machine's network, where the servers listen.
  mapfile -t entrypoint < <(buildah inspect --type image \
    --format '{{range .OCIv1.Config.Entrypoint}}{{println .}}{{end}}' "$image" | grep .)
  container=$(buildah from --quiet --pull=never "$image")
  buildah run --isolation chroot --volume "$demo:$demo" --workingdir "$workspace" \
    "${settings[@]/#/--env=}" "$container" -- "${entrypoint[@]}"
else
  echo "== running quarn-scp in the pipeline's working directory"
  (cd "$workspace" && env "${settings[@]}" "$repo/build/quarn-scp")
fi
status=$?
set -e

echo "== deployed files"
for host in 127.0.0.2 127.0.0.3; do
  (cd "$demo/roots/$host" && find . -type f | sort | sed "s|^\./|$host: |")
done
echo "== www/current/index.html on 127.0.0.3:"
cat "$demo/roots/127.0.0.3/www/current/index.html"
echo "== quarn-scp exit status: $status"
exit "$status"
