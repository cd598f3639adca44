#!/usr/bin/env bash
# Builds, with localedef, whichever of the multibyte locales that the quoting
# tests run shells under are missing: zh_CN.GBK, zh_TW.BIG5 and ja_JP.SJIS.
# glibc's locales package ships their sources unbuilt; each takes about
# 0.3 s, and one already built is left as it is.
#
#   scripts/make-locales.sh
set -euo pipefail

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# name, source locale, character map
while read -r name source charmap; do
  [ "$(LC_ALL=$name locale charmap 2>/dev/null)" = "$charmap" ] && continue
  echo "making locale $name"
  # Shift_JIS puts the yen sign at 0x5C, for which localedef warns that the
  # map is not ASCII-compatible, and exits 1 while making the locale.
  "${sudo[@]}" localedef --no-warnings=ascii -i "$source" -f "$charmap" "$name"
done <<'LIST'
zh_CN.GBK zh_CN GBK
zh_TW.BIG5 zh_TW BIG5
ja_JP.SJIS ja_JP SHIFT_JIS
LIST
