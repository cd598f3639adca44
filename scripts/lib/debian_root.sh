# Fresh Debian 12 roots made with mmdebstrap, for scripts/image.sh and
# scripts/fresh-check.sh (sourced by both).

# Prints the files that hold this machine's apt sources. Handed to mmdebstrap
# as its mirrors, they are pasted into the new root, so that it reaches
# Debian's archive as this machine's apt does.
debian_root_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [ -s "$file" ] && grep -q '^[^#]' "$file"; then echo "$file"; fi
  done
}

# debian_root_make TARGET [MMDEBSTRAP-OPTION]...: makes a Debian bookworm root
# in TARGET (an empty or missing directory, or a tarball's name) in mmdebstrap's
# root mode, with /usr merged as bookworm's own images have it (the hook, not
# the usrmerge package and the 60 MB of perl it pulls in).
debian_root_make() {
  local target=$1 sources
  shift
  mapfile -t sources < <(debian_root_sources)
  [ ${#sources[@]} -gt 0 ] || { echo "no apt sources on this machine to build from" >&2; return 1; }
  mmdebstrap --quiet --mode=root --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr "$@" \
    bookworm "$target" "${sources[@]}"
}
