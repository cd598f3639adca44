#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh, compiler warnings as errors),
# runs lintian on it (its errors and warnings fail), unpacks it into a scratch
# root and checks that the unpacked program reports the package's version and
# that the manual page and the copyright file are there.
set -euo pipefail
cd "$(dirname "$0")/.."
# Group-writable, as in a fresh Debian container, where packaged files once
# came out 0664 (a lintian warning).
umask 0002

scripts/install-deps.sh --for check-package
deb=$(scripts/package.sh -DQUARN_WERROR=ON)
lintian --fail-on error,warning "$deb"
root=$(mktemp -d "${TMPDIR:-/tmp}/quarn-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
want="Quarn SCP version $(dpkg-deb -f "$deb" Version)"
got=$("$root/usr/bin/quarn-scp" --version)
[ "$got" = "$want" ] || { echo "installed program says '$got', want '$want'" >&2; exit 1; }
for file in usr/share/man/man1/quarn-scp.1.gz usr/share/doc/quarn-scp/copyright; do
  [ -s "$root/$file" ] || { echo "the package lacks /$file" >&2; exit 1; }
done
echo "package $(basename "$deb"): lintian clean of errors and warnings, $got"
