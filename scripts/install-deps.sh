#!/usr/bin/env bash
# Installs, with apt-get, whichever of the given Debian packages are missing.
#
#   scripts/install-deps.sh [--for SCRIPT]... [PACKAGE]...
#
# --for SCRIPT adds the packages that scripts/packages lists for SCRIPT.
set -euo pipefail

list=$(dirname "$0")/packages
wanted=()
while [ $# -gt 0 ]; do
  case $1 in
    --for)
      listed=$(awk -v script="${2:?--for needs a script name}" \
        '!/^#/ { for (i = 2; i <= NF; i++) if ($i == script) print $1 }' "$list")
      [ -n "$listed" ] || { echo "$0: $list lists nothing for $2" >&2; exit 2; }
      mapfile -t -O "${#wanted[@]}" wanted <<<"$listed"
      shift 2
      ;;
    *) wanted+=("$1"); shift ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" ||
  { "${sudo[@]}" apt-get update -q && "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; }
