#!/usr/bin/env bash
# Builds, without Docker, the file tree of the container image that Dockerfile
# describes, and runs the demo deploy with the program inside it: Debian
# bookworm's minimal base from Debian's own packages (mmdebstrap), with the
# files that bookworm-slim leaves out left out here too, the quarn-scp package
# of scripts/package.sh and pigz installed. The demo's two throw-away sshds run
# outside; the program runs chrooted into the tree. Needs root.
#
#   scripts/image-tree.sh [TREE]   TREE: an empty or missing directory to keep
#                                  the tree in (default: a temporary one, removed)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

[ "$(id -u)" -eq 0 ] || { echo "$0: needs root, for mmdebstrap's root mode and chroot" >&2; exit 1; }
scripts/install-deps.sh --for image-tree

if [ $# -gt 0 ]; then
  tree=$1
  mkdir -p "$tree"
else
  tree=$(mktemp -d "${TMPDIR:-/tmp}/quarn-image.XXXXXX")
  trap 'rm -rf "$tree"' EXIT
fi

echo "== building the Debian package"
deb=$(scripts/package.sh)

echo "== building the image tree in $tree"
# Hooks: merged-usr sets up /usr as bookworm's images have it, without the
# usrmerge package and the perl it pulls in (60 MB); file-mirror-automount
# shows the .deb to dpkg inside the tree, bind-mounted on an empty file that
# the customize hook removes with its directories.
export QUARN_DEB=$deb
mmdebstrap --quiet --mode=root --variant=minbase \
  --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
  --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-include=/usr/share/doc/*/copyright' \
  --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
  --include="$deb" --include=pigz \
  --customize-hook='rm "$1$QUARN_DEB" && rmdir -p --ignore-fail-on-non-empty "$1${QUARN_DEB%/*}"' \
  bookworm "$tree"
echo "   $(du -sh "$tree" | cut -f1) in $((SECONDS - started)) s"

echo "== the demo deploy, with the program of the tree"
scripts/demo.sh --chroot "$tree"
echo "== image tree built and demo deployed in $((SECONDS - started)) s"
