#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh, warnings as errors), runs
# lintian on it (errors fail), unpacks it into a scratch root and checks that
# the unpacked program reports the package's version and that the manual page
# and the copyright file are there.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh lintian
deb=$(scripts/package.sh -DQUARN_WERROR=ON)
lintian --fail-on error "$deb"
root=$(mktemp -d "${TMPDIR:-/tmp}/quarn-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
want="Quarn SCP version $(dpkg-deb -f "$deb" Version)"
got=$("$root/usr/bin/quarn-scp" --version)
[ "$got" = "$want" ] || { echo "installed program says '$got', want '$want'" >&2; exit 1; }
for file in usr/share/man/man1/quarn-scp.1.gz usr/share/doc/quarn-scp/copyright; do
  [ -s "$root/$file" ] || { echo "the package lacks /$file" >&2; exit 1; }
done
echo "package $(basename "$deb"): lintian clean of errors, $got"
