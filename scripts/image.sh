#!/usr/bin/env bash
# Builds the container image that Dockerfile describes, with buildah and no
# image registry, and runs the demo deploy with the image's own program.
# The Debian base images that Dockerfile starts from, debian:bookworm and
# debian:bookworm-slim, are made here from Debian's packages with mmdebstrap
# (minimal base; the slim one without manuals, documentation and locales, as
# Debian's own slim image) and kept in buildah's store for the next run:
# `buildah --storage-driver vfs rmi localhost/debian:bookworm localhost/debian:bookworm-slim`
# makes them anew. The store is root's usual one with the vfs driver
# (scripts/lib/containers-storage.conf); the steps' logs are in build-image/.
# Needs root.
#
#   scripts/image.sh [NAME]   NAME: the image's name (default: localhost/quarn-scp:VERSION)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian_root.sh
started=$SECONDS

[ "$(id -u)" -eq 0 ] || { echo "$0: needs root, for mmdebstrap's root mode and buildah" >&2; exit 1; }
scripts/install-deps.sh --for image

version=$(sed -n 's/^project(quarn-scp VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
name=${1:-localhost/quarn-scp:$version}
export CONTAINERS_STORAGE_CONF=$PWD/scripts/lib/containers-storage.conf
# chroot: no namespaces of buildah's own, which a machine that is itself a
# container may not grant (podman run fails here on its runtime's rlimits).
export BUILDAH_ISOLATION=chroot

# Logs of the steps, kept; shown where a step fails.
logs=$PWD/build-image
mkdir -p "$logs"
container=
trap '[ -z "$container" ] || buildah rm "$container" >/dev/null' EXIT

# base_image NAME [MMDEBSTRAP-OPTION]...: makes the base image NAME unless the
# store has it.
base_image() {
  local name=$1 mounted
  shift
  if buildah inspect --type image "$name" >/dev/null 2>&1; then
    echo "   $name: made before, kept"
    return
  fi
  local begun=$SECONDS
  container=$(buildah from scratch)
  mounted=$(buildah mount "$container")
  local log=$logs/${name##*/}.log
  debian_root_make "$mounted" --variant=minbase "$@" >"$log" 2>&1 ||
    { tail -n 40 "$log"; echo "mmdebstrap failed, see $log" >&2; return 1; }
  buildah umount "$container" >/dev/null
  # What Debian's own images set.
  buildah config --env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    --cmd bash "$container"
  buildah commit --quiet --rm "$container" "$name" >/dev/null
  container=
  echo "   $name: made in $((SECONDS - begun)) s"
}

echo "== the base images"
base_image localhost/debian:bookworm
base_image localhost/debian:bookworm-slim \
  --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-include=/usr/share/doc/*/copyright'

echo "== building $name from Dockerfile"
begun=$SECONDS
buildah bud --pull=never --layers=false -f Dockerfile -t "$name" . >"$logs/bud.log" 2>&1 ||
  { tail -n 60 "$logs/bud.log"; echo "the build failed, see $logs/bud.log" >&2; exit 1; }
echo "   built in $((SECONDS - begun)) s, $(buildah images --noheading --format '{{.Size}}' "$name")"

echo "== the demo deploy, with the image's program"
scripts/demo.sh --image "$name"
echo "== image $name built and demo deployed in $((SECONDS - started)) s"
