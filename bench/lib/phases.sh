# The program's own cost per phase, from one run, sourced by bench/run.sh.
#
# Every line of the program's standard output is timestamped as it arrives.
# Its progress lines mark where each step ends: "tar all files into" (packing
# starts), "remote server os type is" (the probe's connection is done), "scp
# file to server." (upload starts), "create folder" (upload done), "untar file"
# (folder created), "remove file" (unpacked), the banner (all hosts done).
# An atomic release adds "stage release" (the last target's stage command,
# which locks, prepares the link and makes the release folder, has ended:
# beside the upload where it can, so that "scp file to server." and
# "create folder" follow at once and hold nothing of the upload; else
# before it), and "switch ... to release" (the switch pass has renamed the
# link; the prune follows).
# The end of the local packing has no line of its own, so a stand-in "tar"
# early in PATH runs the real one and then prints a marker line on the same
# standard output. The remote side is not affected: sshd sessions have their
# own PATH.
#
# Appends "label phase median max" lines to $PHASES (seconds; "-" where a
# phase has one value only). Behind a delayed link the table also counts
# each phase in round trips.

PACK_DONE_MARK="bench: local tar finished"

make_tar_marker() {
  local dir=$BENCH_DIR/marker-bin real_tar
  real_tar=$(command -v tar)
  mkdir -p "$dir"
  cat >"$dir/tar" <<EOF
#!/bin/sh
'$real_tar' "\$@"
rc=\$?
echo '$PACK_DONE_MARK'
exit \$rc
EOF
  chmod +x "$dir/tar"
  MARKER_PATH=$dir
}

stamp_lines() {
  local line
  while IFS= read -r line; do
    printf '%s %s\n' "$EPOCHREALTIME" "$line"
  done
}

# Turns one stamped output file into phase lines.
derive_phases() {
  awk -v label="$1" -v mark="$PACK_DONE_MARK" '
    function median(arr, n,    i, j, t, v) {
      for (i = 1; i <= n; i++) v[i] = arr[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function maxof(arr, n,    i, m) { m = arr[1]; for (i = 2; i <= n; i++) if (arr[i] > m) m = arr[i]; return m }
    function per_host(name, from, to,    h, n, d) {
      n = 0
      for (h in hosts) if ((h in from) && (h in to)) d[++n] = to[h] - from[h]
      if (n == 0) return
      printf "%s %s %.3f %.3f\n", label, name, median(d, n), maxof(d, n)
    }
    {
      t = $1; text = substr($0, length($1) + 2)
      host = "-"
      if (match(text, /^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+: /)) { host = substr(text, 1, RLENGTH - 2); text = substr(text, RLENGTH + 1) }
      if (text == "@start") start = t
      else if (text == "@end") end = t
      else if (text ~ /^quarn-scp version: /) first = t
      else if (text ~ /^tar all files into /) pack_start = t
      else if (text == mark) pack_end = t
      else if (text ~ /^remote server os type is /) { os[host] = t; hosts[host] = 1 }
      else if (text == "scp file to server.") up[host] = t
      else if (text ~ /^create folder/) mk[host] = t
      else if (text ~ /^untar file/) ux[host] = t
      else if (text ~ /^remove file/) { rm[host] = t; if (t > last_rm) last_rm = t }
      else if (text ~ /^stage release / && !(host in st)) st[host] = t
      else if (text ~ /^switch .* to release /) { sw[host] = t; if (t > last_sw) last_sw = t }
      else if (text ~ /Successfully executed transfer data to all host/) banner = t
    }
    END {
      if (first) printf "%s startup %.3f -\n", label, first - start
      if (pack_start && pack_end) printf "%s packing %.3f -\n", label, pack_end - pack_start
      for (h in hosts) packed[h] = pack_end
      per_host("probe", packed, os)
      if (length(st)) { per_host("state", os, st); per_host("link", st, up) }
      per_host("upload", up, mk)
      per_host("create", mk, ux)
      per_host("unpack", ux, rm)
      if (length(sw)) {
        per_host("switch", rm, sw)
        if (banner) printf "%s prune %.3f -\n", label, banner - last_sw
      } else if (banner && last_rm) printf "%s remove %.3f -\n", label, banner - last_rm
      if (banner) printf "%s exit %.3f -\n", label, end - banner
      printf "%s total %.3f -\n", label, end - start
    }'
}

# One run of workload W to N of the active hosts (see use_hosts) by the
# program (CONTENDER: quarn, or quarn-atomic for a release), labelled CELL
# (default W) in the table.
phase_run() {
  local w=$1 n=$2 cell=${3:-$1} contender=${4:-quarn}
  local label="$cell x$n" run_dir=$BENCH_DIR/runs/phases-$cell-$n
  clean_hosts
  mkdir -p "$run_dir"
  {
    echo "$EPOCHREALTIME @start"
    (cd "$SRC_DIR" && RUN_DIR=$run_dir PATH="$MARKER_PATH:$PATH" "${RUNNER[@]}" \
      "$BENCH_SRC/lib/contend.sh" "$contender" "$w" "$TARGET" "${ACTIVE_HOSTS[@]:0:n}" 2>"$run_dir/stderr.log") |
      stamp_lines
    echo "$EPOCHREALTIME @end"
  } >"$run_dir/stamped.log"
  derive_phases "$label" <"$run_dir/stamped.log" >>"$PHASES"
  # The program leaves its local archive in TMPDIR, which is the run directory.
  local archive
  archive=$(find "$run_dir" -maxdepth 1 -name '*.tar.gz' -printf '%s\n' -quit)
  [ -n "$archive" ] && echo "$label archive $archive -" >>"$PHASES"
  return 0
}

# The phases file and the stand-in tar, before the first phase run.
phases_prepare() {
  PHASES=$BENCH_DIR/phases.tsv
  : >"$PHASES"
  make_tar_marker
}

# Behind the delayed link of round-trip time RTT ms (the active hosts): one
# run of the small file to one host, and one of an atomic release.
measure_delayed_phases() {
  local rtt=$1
  [[ ,$workloads, = *,w3,* ]] || return 0
  phase_run w3 1 "w3+${rtt}ms"
  [[ ,$contenders, = *,quarn-atomic,* ]] && phase_run w3 1 "w3+${rtt}ms:release" quarn-atomic
  return 0
}

# One run of the artifact to one host and to 20 hosts (or fewer when fewer
# servers run), of the big file to one host, and of the small file to 20
# hosts.
measure_phases() {
  local many=$(( ${#HOSTS[@]} < 20 ? ${#HOSTS[@]} : 20 )) w
  for w in ${workloads//,/ }; do
    case $w in
      w1) phase_run w1 1; [ "$many" -gt 1 ] && phase_run w1 "$many" ;;
      w2) phase_run w2 1 ;;
      w3) phase_run w3 "$many" ;;
    esac
  done
  say "phases measured"
}
