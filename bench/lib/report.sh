# The printed report, sourced by bench/run.sh: reads $CELLS, $RESOURCES and
# $PHASES and writes plain-text tables to standard output.

contender_label() {
  case $1 in
    quarn) echo "quarn-scp" ;;
    quarn-pp) echo "quarn-scp, passphrase key" ;;
    quarn-atomic) echo "quarn-scp, atomic release" ;;
    quarn-shared) echo "quarn-scp, shared folder" ;;
    quarn-base) echo "quarn-scp at $baseline" ;;
    quarn-base-atomic) echo "at $baseline, atomic release" ;;
    tar-ssh) echo "tar czf | ssh tar xzf" ;;
    scp-ssh) echo "tar once, scp -O + 1 ssh" ;;
    scp6) echo "tar once, scp -O, 6 conn." ;;
    cm) echo "ControlMaster, 5 steps" ;;
    pigz-ssh) echo "tar -I pigz, scp -O + ssh" ;;
    scp) echo "scp -O -r (no tar)" ;;
    pscp) echo "parallel-scp -r" ;;
    rsync) echo "rsync -a" ;;
    *) echo "$1" ;;
  esac
}

print_header() {
  echo "quarn-scp benchmark, $(date '+%Y-%m-%d %H:%M %Z')"
  echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)"
  echo "peers: $(ssh -V 2>&1 | cut -d, -f1) sshd on 127.0.x.x, $ADDRESSES_PER_SERVER addresses per sshd; cipher $BENCH_CIPHER, kex $BENCH_KEX, ed25519 keys"
  if [ "$delay" -eq 1 ]; then
    echo "delayed hosts (work w3+RTTms, and w1 behind the first): ${DELAY_SKIPPED:-network namespaces joined by vde_switch and wirefilter, round trips of ${delays//,/, } ms}"
    local rtt
    for rtt in ${delays//,/ }; do
      [ -n "${REF_DELAYED[$rtt]:-}" ] || continue
      awk -v t="${REF_DELAYED[$rtt]}" -v r="$rtt" 'BEGIN {
        printf "reference behind %d ms: one \x27ssh host true\x27 %ss (%.1f round trips, median of 5)\n", r, t, t * 1000 / r }'
    done
  fi
  echo "program: $(git -C "$REPO" log -1 --format='%h %cs')"
  echo "command: bench/run.sh ${RUN_ARGS:-}"
  echo "reference: one 'ssh host true' ${REF_SSH}s (median of 10);" \
    "tar czf alone: $(for w in "${!REF_PACK[@]}"; do printf '%s %ss  ' "$w" "${REF_PACK[$w]}"; done)"
}

# Main table: one block per workload and host count; the last column is the
# program's median divided by the row's (below 1: the program is faster).
print_cells() {
  echo
  printf '%-8s %5s  %-26s %4s %8s %8s %8s %8s %8s %8s %8s  %s\n' \
    work hosts contender runs median min max cpu rss-MiB MiB/s quarn/x status
  awk -v big=w2 '
    { key = $1 " " $2; if ($3 == "quarn") prog[key] = $4; row[NR] = $0 }
    END { for (i = 1; i <= NR; i++) { split(row[i], f, " "); k = f[1] " " f[2]
          r = (k in prog) && prog[k] != "-" && f[4] != "-" && f[4] > 0 ? sprintf("%.2f", prog[k] / f[4]) : "-"
          print row[i], r } }' "$CELLS" |
    while read -r w n c med min max cpu rss runs status extra ratio; do
      local rate=- mib=- note=""
      [ "$rss" != - ] && mib=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
      if [ "$w" = w2 ] && [ "$med" != - ]; then
        rate=$(awk -v b="${WL_BYTES[$w]}" -v n="$n" -v t="$med" 'BEGIN { printf "%.0f", b * n / t / 1048576 }')
      fi
      [ "$extra" != - ] && note=" sent $(awk -v b="$extra" 'BEGIN { printf "%.1f MB", b / 1e6 }')"
      [ "$c" = quarn ] && ratio=""
      printf '%-8s %5s  %-26s %4s %8s %8s %8s %8s %8s %8s %8s  %s\n' \
        "$w" "$n" "$(contender_label "$c")" "$runs" "$med" "$min" "$max" "$cpu" "$mib" "$rate" "$ratio" "${status//_/ }$note"
    done
}

# The delayed cells again, each median counted in round trips of its link
# (the time over the round-trip time: the command starts on the server and
# the client's CPU count too), and set against `tar czf | ssh tar xzf` in the
# same cell.
print_round_trips() {
  grep -q '^w[0-9]+[0-9]*ms ' "$CELLS" || return 0
  echo
  echo "behind the delayed links, in round trips (median / round-trip time; x flow: median / the tar czf | ssh median of the cell):"
  printf '  %-8s %5s  %-26s %8s %7s %7s\n' work hosts contender median RTTs "x flow"
  awk '$1 ~ /^w[0-9]\+[0-9]+ms$/ { key = $1 " " $2; if ($3 == "tar-ssh") flow[key] = $4; row[NR] = $0 }
    END { for (i = 1; i <= NR; i++) { if (!(i in row)) continue; split(row[i], f, " ")
            rtt = f[1]; sub(/^w[0-9]\+/, "", rtt); sub(/ms$/, "", rtt)
            k = f[1] " " f[2]; n = f[4] == "-" ? "-" : sprintf("%.1f", f[4] * 1000 / rtt)
            x = (k in flow) && flow[k] != "-" && f[4] != "-" ? sprintf("%.2f", f[4] / flow[k]) : "-"
            print f[1], f[2], f[3], f[4], n, x } }' "$CELLS" |
    while read -r w n c med rtts x; do
      printf '  %-8s %5s  %-26s %8s %7s %7s\n' "$w" "$n" "$(contender_label "$c")" "$med" "$rtts" "$x"
    done
}

print_resources() {
  [ -s "${RESOURCES:-/nonexistent}" ] || return 0
  echo
  echo "quarn-scp resources with every host at once (peak RSS from wait4, threads sampled every 10 ms):"
  while read -r w n rss threads status; do
    printf '  %s x%s: peak RSS %.1f MiB, peak threads %s, %s\n' "$w" "$n" \
      "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$threads" "$status"
  done <"$RESOURCES"
}

phase_label() {
  case $1 in
    startup) echo "start-up, to the first line" ;;
    packing) echo "local packing (tar czf)" ;;
    probe) echo "OS probe: connect + ver" ;;
    state) echo "release: stage (+ upload beside)" ;;
    link) echo "release: stage line to upload's" ;;
    upload) echo "upload: channel + data" ;;
    create) echo "create folder: mkdir" ;;
    unpack) echo "unpack: tar xzf" ;;
    remove) echo "remove archive (last host)" ;;
    switch) echo "rm, switch pass: login + mv" ;;
    prune) echo "prune (last host)" ;;
    exit) echo "banner to process exit" ;;
    total) echo "whole run" ;;
  esac
}

# ", archive X MiB, upload Y MiB/s per host" for one phase run: the archive's
# size over the median upload phase, its two connections included.
upload_rate() {
  awk -v w="$1" -v n="$2" '$1 == w && $2 == n && $3 == "archive" { b = $4 }
    $1 == w && $2 == n && $3 == "upload" { t = $4 }
    END { if (b >= 16777216 && t) printf ", archive %.1f MiB, upload %.0f MiB/s per host", b / 1048576, b / 1048576 / t }' "$PHASES"
}

# Per-phase table; per-host phases show the median and the slowest host. The
# phase with the largest time (max, else median) is marked.
print_phases() {
  [ -s "${PHASES:-/nonexistent}" ] || return 0
  echo
  echo "quarn-scp phases of one run, from its timestamped output (seconds; per-host phases: median / slowest host;"
  echo "behind a delayed link also the median in round trips):"
  local label
  for label in $(awk '{ print $1 "_" $2 }' "$PHASES" | uniq); do
    local w=${label%_*} n=${label#*_} rtt=
    [[ $w =~ ^w[0-9]\+([0-9]+)ms ]] && rtt=${BASH_REMATCH[1]}
    echo "  ${w/:/, }, ${n#x} host(s)$(upload_rate "$w" "$n"):"
    local slowest
    slowest=$(awk -v w="$w" -v n="$n" '$1 == w && $2 == n && $3 != "total" && $3 != "archive" {
        v = $5 == "-" ? $4 : $5; if (v > top) { top = v; slow = $3 } }
      END { print slow }' "$PHASES")
    while read -r _ _ phase med max; do
      local mark="" trips=""
      [ "$phase" = "$slowest" ] && mark="  <- slowest"
      [ -n "$rtt" ] && trips=$(awk -v t="$med" -v r="$rtt" 'BEGIN { printf "%8.1f RTT", t * 1000 / r }')
      printf '    %-32s %8s %8s%s%s\n' "$(phase_label "$phase")" "$med" "$max" "$trips" "$mark"
    done < <(awk -v w="$w" -v n="$n" '$1 == w && $2 == n && $3 != "archive"' "$PHASES")
  done
}

# Looks up one cell's median; "-" when it was not measured.
cell_median() {
  awk -v w="$1" -v n="$2" -v c="$3" '$1 == w && $2 == n && $3 == c { m = $4 } END { print m == "" ? "-" : m }' "$CELLS"
}

# "contender median" of the fastest OpenSSH flow in one cell (the flows a user
# scripts with ssh, scp and tar); "- -" when none ran.
best_openssh() {
  awk -v w="$1" -v n="$2" '$1 == w && $2 == n && $4 != "-" &&
      ($3 == "tar-ssh" || $3 == "scp-ssh" || $3 == "pigz-ssh" || $3 == "scp6" || $3 == "cm") {
      if (best == "" || $4 < best) { best = $4; who = $3 } }
    END { print (best == "" ? "- -" : who " " best) }' "$CELLS"
}

# The goals of one connection per host, one key decryption and parallel gzip.
print_shared_connection_goals() {
  local n who best
  for n in $(awk '$1 == "w3" && $3 == "quarn" { print $2 }' "$CELLS"); do
    [ -n "$baseline" ] && ratio_goal "w3 x$n at most 0.5 x quarn-scp at $baseline" \
      "$(cell_median w3 "$n" quarn)" "$(cell_median w3 "$n" quarn-base)" 0.5
    read -r who best < <(best_openssh w3 "$n")
    ratio_goal "w3 x$n at most 0.8 x the best OpenSSH flow ($(contender_label "$who"))" \
      "$(cell_median w3 "$n" quarn)" "$best" 0.8
  done
  local delayed
  for delayed in w3+30ms w1+30ms; do
    n=$(awk -v w="$delayed" '$1 == w && $3 == "quarn" { n = $2 } END { print n }' "$CELLS")
    [ -n "$n" ] || continue
    read -r who best < <(best_openssh "$delayed" "$n")
    ratio_goal "$delayed x$n at most 0.9 x the best OpenSSH flow ($(contender_label "$who"))" \
      "$(cell_median "$delayed" "$n" quarn)" "$best" 0.9
  done
  round_trip_goals
  ratio_goal "w1 x20 at most 0.6 x tar once + scp -O + ssh" \
    "$(cell_median w1 20 quarn)" "$(cell_median w1 20 scp-ssh)" 0.6
  ratio_goal "w1 x20 no slower than tar -I pigz, scp -O + ssh" \
    "$(cell_median w1 20 quarn)" "$(cell_median w1 20 pigz-ssh)" 1
  ratio_goal "w3 x100 passphrase key within 1.2 x the plain key" \
    "$(cell_median w3 100 quarn-pp)" "$(cell_median w3 100 quarn)" 1.2
  ratio_goal "w2 x1 upload phase alone at least 1.0 x scp -O (no tar), per byte" \
    "$(upload_seconds_per_gib w2 x1)" "$(scp_seconds_per_gib)" 1
}

# The round trips of one host behind the delayed links: at 200 ms a plain
# deploy in at most 12.5 and an atomic release in at most 15, and a plain
# deploy at most 0.9 times the tar | ssh flow; at 30 ms at most 0.8 times.
round_trip_goals() {
  local rtt limit
  trips_goal "w3+200ms x1 plain deploy at most 12.5 round trips" "$(cell_median w3+200ms 1 quarn)" 200 12.5
  trips_goal "w3+200ms x1 atomic release at most 15 round trips" "$(cell_median w3+200ms 1 quarn-atomic)" 200 15
  for rtt in 30 200; do
    limit=0.9
    [ "$rtt" = 30 ] && limit=0.8
    ratio_goal "w3+${rtt}ms x1 at most $limit x tar czf | ssh tar xzf" \
      "$(cell_median "w3+${rtt}ms" 1 quarn)" "$(cell_median "w3+${rtt}ms" 1 tar-ssh)" "$limit"
  done
}

# "met" / "NOT met" for a median of at most LIMIT round trips of RTT ms.
trips_goal() {
  local name=$1 median=$2 rtt=$3 limit=$4
  if [ "$median" = - ]; then
    echo "  $name: not measured"
    return
  fi
  awk -v m="$median" -v r="$rtt" -v l="$limit" -v name="$name" 'BEGIN {
    n = m * 1000 / r; printf "  %s: %s (%.1f round trips, %ss)\n", name, n <= l ? "met" : "NOT met", n, m }'
}

# "met" / "NOT met" for quarn <= limit * other; the figures follow.
ratio_goal() {
  local name=$1 quarn=$2 other=$3 limit=$4
  if [ "$quarn" = - ] || [ "$other" = - ]; then
    echo "  $name: not measured"
    return
  fi
  awk -v q="$quarn" -v o="$other" -v l="$limit" -v name="$name" 'BEGIN {
    printf "  %s: %s (%.2f x, limit %.2f x; %ss vs %ss)\n", name, q <= l * o ? "met" : "NOT met", q / o, l, q, o }'
}

# Seconds per GiB: of the program's upload phase (from its phase run), and of
# the plain scp copy of the big file to one host.
upload_seconds_per_gib() {
  [ -s "${PHASES:-/nonexistent}" ] || { echo -; return; }
  awk -v w="$1" -v n="$2" '$1 == w && $2 == n && $3 == "archive" { b = $4 }
    $1 == w && $2 == n && $3 == "upload" { t = $4 }
    END { if (b && t) printf "%.3f\n", t * 1073741824 / b; else print "-" }' "$PHASES"
}

scp_seconds_per_gib() {
  local t
  t=$(cell_median w2 1 scp)
  [ "$t" = - ] && { echo -; return; }
  awk -v t="$t" -v b="${WL_BYTES[w2]}" 'BEGIN { printf "%.3f\n", t * 1073741824 / b }'
}

print_goals() {
  echo
  echo "goals:"
  ratio_goal "w1 x20 vs tar once + scp -O + ssh, at most 0.75 x" \
    "$(cell_median w1 20 quarn)" "$(cell_median w1 20 scp-ssh)" 0.75
  local c
  for c in tar-ssh scp6 pscp; do
    ratio_goal "w1 x20 faster than $(contender_label "$c")" "$(cell_median w1 20 quarn)" "$(cell_median w1 20 "$c")" 1
  done
  ratio_goal "w3 x20 vs the six-connection flow, at most 0.6 x" \
    "$(cell_median w3 20 quarn)" "$(cell_median w3 20 scp6)" 0.6
  # 1.3 times the throughput is 1/1.3 of the time for the same bytes.
  ratio_goal "w2 x1 throughput at least 1.3 x scp -O (no tar)" \
    "$(cell_median w2 1 quarn)" "$(cell_median w2 1 scp)" 0.769
  ratio_goal "w2 x1 throughput at least 1.3 x tar once + scp -O + ssh" \
    "$(cell_median w2 1 quarn)" "$(cell_median w2 1 scp-ssh)" 0.769
  ratio_goal "w2 x1 upload phase alone at least 1.3 x scp -O (no tar), per byte" \
    "$(upload_seconds_per_gib w2 x1)" "$(scp_seconds_per_gib)" 0.769
  if [ -s "${RESOURCES:-/nonexistent}" ]; then
    while read -r w n rss threads status; do
      awk -v k="$rss" -v w="$w" -v n="$n" -v s="$status" 'BEGIN {
        printf "  %s x%s peak RSS under 64 MiB: %s (%.1f MiB); run ends with the banner: %s\n",
          w, n, k < 65536 ? "met" : "NOT met", k / 1024, s == "ok" ? "met" : "NOT met (" s ")" }'
    done <"$RESOURCES"
  fi
  print_shared_connection_goals
  print_fleet_goals
  local small big
  small=$(awk '$1 == "w3" && $2 == 1 && $3 == "quarn" { print $8 }' "$CELLS")
  big=$(awk '$1 == "w2" && $2 == 1 && $3 == "quarn" { print $8 }' "$CELLS")
  if [ -n "$small" ] && [ -n "$big" ] && [ "$small" != - ] && [ "$big" != - ]; then
    awk -v s="$small" -v b="$big" 'BEGIN {
      printf "  memory flat in the file size (x1 peak RSS, w3 %.1f MiB vs w2 %.1f MiB): %s\n",
        s / 1024, b / 1024, b < s + 8192 ? "met" : "NOT met" }'
  fi
}

print_report() {
  print_header
  print_cells
  print_round_trips
  print_resources
  print_fleet
  print_phases
  print_goals
}
