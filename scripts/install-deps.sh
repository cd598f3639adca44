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

# A package counts as there when it is installed or when an installed package
# provides it (nodejs from another archive provides npm, and conflicts with it).
there=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Provides}\n' 2>/dev/null |
  awk '$1 == "ii" { $1 = ""; gsub(/\([^)]*\)|,/, " "); print }' | tr -s ' ' '\n')
missing=()
for pkg in "${wanted[@]}"; do
  grep -qxF -- "$pkg" <<<"$there" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh Debian root has no package lists at all, and lists a day old may
# name versions the mirror no longer holds: either way apt-get would print an
# error line for every package before the update that mends it.
lists=(/var/lib/apt/lists/*_Packages*)
if [ ! -e "${lists[0]}" ] || [ -z "$(find "${lists[@]}" -maxdepth 0 -mmin -1440)" ]; then
  "${sudo[@]}" apt-get update -q
fi
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" ||
  { "${sudo[@]}" apt-get update -q && "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; }
