# Fleet-sized runs, sourced by bench/run.sh: the small file to thousands of
# hosts by the program and by `tar czf | ssh tar xzf`, with the peak threads,
# descriptors and memory of each side by side; and a rollback over 128 hosts
# against a good run to the same hosts.
#
# $FLEET gets one line per run: hosts contender wall cpu threads descriptors
# rss_kib status busy. Threads, descriptors and resident memory are sums over
# every process of the run (the program is one process; the flow is a tar
# and an ssh per host), at their highest in one sample (bench/peak.cc, every
# 20 ms). busy is the whole machine's CPU over the run (from /proc/stat): on
# one machine, what the run cost the servers is busy - cpu. $ROLLBACK gets: hosts good_wall rollback_wall order status.
# $RELEASE_DOWN gets: hosts in_place_wall release_wall release_status.

# Builds the sampler beside the workload generator.
build_peak() {
  g++ -O2 -std=c++20 -o "$BENCH_DIR/bin/peak" "$BENCH_SRC/peak.cc"
}

# What a finished deploy left on hosts 1..n, in one pass over all of them:
# "ok", or the first host whose files, bytes or leftover archive are wrong.
# (verify_deploy takes two finds per host: minutes at 5,000 hosts.)
verify_fleet() {
  local w=$1 n=$2 list=$BENCH_DIR/verify-hosts
  # In a file: 10,000 addresses are more than one argument may hold.
  printf '%s\n' "${ACTIVE_HOSTS[@]:0:n}" >"$list"
  find "$BENCH_DIR/roots" -mindepth 2 -type f -printf '%P %s\n' |
    awk -v files="${WL_FILES[$w]}" -v bytes="${WL_BYTES[$w]}" -v target="$TARGET" -v list="$list" '
      BEGIN { while ((getline h < list) > 0) host[++n] = h }
      { split($1, p, "/"); h = p[1]
        if (p[2] == target) { f[h]++; b[h] += $2 }
        else if (p[2] ~ /\.tar\.gz$/) left[h] = 1 }
      END { for (i = 1; i <= n; i++) { h = host[i]
              if (f[h] != files || b[h] != bytes) { printf "%s:%dfiles/%dB\n", h, f[h], b[h]; exit }
              if (h in left) { print h ":archive-left"; exit } }
            print "ok" }'
}

# The machine's busy CPU so far, in seconds (user, nice, system, irq,
# softirq and steal of every core; /proc/stat counts in 1/100 s).
machine_busy() {
  awk '$1 == "cpu" { printf "%.2f", ($2 + $3 + $4 + $7 + $8 + $9) / 100; exit }' /proc/stat
}

# One run of contender C to the first N hosts under the sampler; appends its
# line to $FLEET. The wall time includes the sampler's start, a few ms.
fleet_run() {
  local w=w3 n=$1 c=$2 round=$3 run_dir rc=0 t0 t1 busy0 busy1
  run_dir=$BENCH_DIR/runs/fleet-$n-$c-$round
  mkdir -p "$run_dir"
  clean_hosts
  busy0=$(machine_busy)
  t0=$EPOCHREALTIME
  (cd "$SRC_DIR" && RUN_DIR=$run_dir /usr/bin/time -q -f '%U %S' -o "$run_dir/time" \
    "$BENCH_DIR/bin/peak" "$run_dir/peak" \
    "$BENCH_SRC/lib/contend.sh" "$c" "$w" "$TARGET" "${ACTIVE_HOSTS[@]:0:n}") \
    >"$run_dir/out.log" 2>&1 || rc=$?
  t1=$EPOCHREALTIME
  busy1=$(machine_busy)
  local user=0 sys=0 threads=0 fds=0 rss=0 verdict
  read -r user sys <"$run_dir/time" || true
  read -r threads fds rss <"$run_dir/peak" || true
  if [ "$rc" -ne 0 ]; then
    verdict=exit-$rc
  elif [[ $c = quarn* ]] && ! grep -q 'Successfully executed transfer data to all host' "$run_dir/out.log"; then
    verdict=no-banner
  else
    verdict=$(verify_fleet "$w" "$n")
  fi
  local wall cpu busy
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
  busy=$(awk -v a="$busy0" -v b="$busy1" 'BEGIN { printf "%.1f", b - a }')
  say "fleet x$n $c: ${wall}s cpu ${cpu}s machine ${busy}s threads $threads fds $fds rss ${rss}KiB $verdict"
  [ "$verdict" = ok ] || tail -n 5 "$run_dir/out.log" >&2
  echo "$n $c $wall $cpu $threads $fds $rss $verdict $busy" >>"$FLEET"
}

# --fleet-rounds interleaved rounds: in each, every count by the program (and
# by the program at --baseline) and by the flow, one after the other, so that
# a drift of the machine meets every contender alike.
measure_fleet() {
  FLEET=$BENCH_DIR/fleet.tsv
  : >"$FLEET"
  [ -n "$fleet_counts" ] || return 0
  build_peak
  local n c round contenders=(quarn ${baseline:+quarn-base} tar-ssh)
  for ((round = 1; round <= fleet_rounds; round++)); do
    for n in ${fleet_counts//,/ }; do
      for c in "${contenders[@]}"; do
        fleet_run "$n" "$c" "$round"
      done
    done
  done
}

# The rollback's lines of one run's output, in the order printed. (A host
# still at its probe when the job failed may print its OS type among them.)
rollback_lines() {
  sed -n '/^quarn-scp rollback: remove all target tmp file$/,$p' "$1" | grep ': remove file '
}

# A good run to N hosts, then one whose last host cannot create the target
# (a file stands in its place), so that every host is rolled back; checks
# that the rollback's lines come in host order and that no host keeps the
# archive.
measure_rollback() {
  ROLLBACK=$BENCH_DIR/rollback.tsv
  : >"$ROLLBACK"
  local n=$rollback_hosts w=w3 good bad run_dir order=ok status=ok
  [ "$n" -le "${#ACTIVE_HOSTS[@]}" ] || return 0
  clean_hosts
  run_dir=$BENCH_DIR/runs/rollback-good
  read -r good _ <<<"$(run_once "$w" "$n" quarn "$run_dir")"
  clean_hosts
  local last=${ACTIVE_HOSTS[n - 1]}
  : >"$(host_root "$last")/$TARGET"
  run_dir=$BENCH_DIR/runs/rollback-failed
  local rc
  read -r bad _ _ rc <<<"$(run_once "$w" "$n" quarn "$run_dir")"
  local expected
  expected=$(for addr in "${ACTIVE_HOSTS[@]:0:n}"; do echo "$addr: remove file"; done)
  if [ "$(rollback_lines "$run_dir/out.log" | sed 's/ [^ ]*$//')" != "$expected" ]; then
    order=NOT-in-host-order
  fi
  [ "$rc" -eq 1 ] || status=exit-$rc
  if [ -n "$(find "$BENCH_DIR/roots" -maxdepth 2 -name '*.tar.gz' -print -quit)" ]; then
    status=archive-left
  fi
  rm -f "$(host_root "$last")/$TARGET"
  say "rollback x$n: good ${good}s, rolled back ${bad}s, lines $order, $status"
  echo "$n $good $bad $order $status" >>"$ROLLBACK"
}

# A job to N addresses of which the middle one has no server (its
# connections are refused), once in place and once as a release keeping one
# previous release: how long the release's failure with its clean-up takes
# against the in-place failure, and that it left nothing on any host (no
# target, release, link, lock or archive).
measure_release_down() {
  RELEASE_DOWN=$BENCH_DIR/release-down.tsv
  : >"$RELEASE_DOWN"
  [ -n "$release_down" ] || return 0
  local n=$release_down w=w3 half list=() run_dir rc wall status=ok c
  [ "$((n - 1))" -le "${#ACTIVE_HOSTS[@]}" ] || return 0
  half=$((n / 2))
  list=("${ACTIVE_HOSTS[@]:0:half}" "$(host_addr $((${#HOSTS[@]} + 1)))"
    "${ACTIVE_HOSTS[@]:half:n-1-half}")
  local walls=()
  for c in quarn quarn-atomic; do
    clean_hosts
    run_dir=$BENCH_DIR/runs/release-down-$c
    mkdir -p "$run_dir"
    local t0 t1
    t0=$EPOCHREALTIME
    rc=0
    (cd "$SRC_DIR" && RUN_DIR=$run_dir "$BENCH_SRC/lib/contend.sh" "$c" "$w" "$TARGET" "${list[@]}") \
      >"$run_dir/out.log" 2>&1 || rc=$?
    t1=$EPOCHREALTIME
    wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    walls+=("$wall")
    [ "$rc" -eq 1 ] || status=$c-exit-$rc
  done
  local left
  left=$(find "$BENCH_DIR/roots" -mindepth 2 -print -quit)
  [ -z "$left" ] || status=left:${left#"$BENCH_DIR/roots/"}
  say "one of $n hosts down: in place ${walls[0]}s, release ${walls[1]}s, $status"
  echo "$n ${walls[0]} ${walls[1]} $status" >>"$RELEASE_DOWN"
}

print_fleet() {
  [ -s "${FLEET:-/nonexistent}" ] || [ -s "${ROLLBACK:-/nonexistent}" ] ||
    [ -s "${RELEASE_DOWN:-/nonexistent}" ] || return 0
  echo
  echo "fleet runs, w3, $fleet_rounds interleaved round(s) (threads, descriptors and RSS: peak sums over all processes of the run, sampled every 20 ms; servers: the machine's busy CPU over the run less the run's own):"
  printf '  %6s  %-22s %8s %8s %8s %8s %8s %8s  %s\n' hosts contender wall cpu servers threads fds rss-MiB status
  local n c wall cpu threads fds rss status busy
  while read -r n c wall cpu threads fds rss status busy; do
    local mib=- servers=-
    [ "$rss" != - ] && mib=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
    [ "$cpu" != - ] && servers=$(awk -v b="$busy" -v c="$cpu" 'BEGIN { printf "%.1f", b - c }')
    printf '  %6s  %-22s %8s %8s %8s %8s %8s %8s  %s\n' "$n" "$(contender_label "$c")" \
      "$wall" "$cpu" "$servers" "$threads" "$fds" "$mib" "${status//_/ }"
  done <"$FLEET"
  if [ -s "${ROLLBACK:-/nonexistent}" ]; then
    local good bad order
    while read -r n good bad order status; do
      printf '  rollback of %s hosts: good run %ss, run rolled back %ss; lines %s; %s\n' \
        "$n" "$good" "$bad" "${order//-/ }" "$status"
    done <"$ROLLBACK"
  fi
  if [ -s "${RELEASE_DOWN:-/nonexistent}" ]; then
    local in_place release
    while read -r n in_place release status; do
      printf '  one of %s hosts down: in place %ss, release.keep 1 %ss; %s\n' \
        "$n" "$in_place" "$release" "${status//-/ }"
    done <"$RELEASE_DOWN"
  fi
}

# The goals of the fleet runs, for print_goals.
print_fleet_goals() {
  if [ -s "${FLEET:-/nonexistent}" ]; then
    awk '$1 == 5000 && $2 == "quarn" { q = 1; ok = $8; th = $5; rss = $7; cpu = $4 }
         $1 == 5000 && $2 == "tar-ssh" { f = 1; fcpu = $4 }
         END { if (!q) exit
               printf "  w3 x5000: success with every host verified: %s\n", ok == "ok" ? "met" : "NOT met (" ok ")"
               printf "  w3 x5000 peak threads at most 1,500: %s (%d)\n", th <= 1500 ? "met" : "NOT met", th
               printf "  w3 x5000 peak RSS at most 256 MiB: %s (%.1f MiB)\n", rss <= 262144 ? "met" : "NOT met", rss / 1024
               if (f && fcpu > 0)
                 printf "  w3 x5000 client CPU at most 0.5 x the flow'"'"'s: %s (%.2f x; %.1fs vs %.1fs)\n",
                   cpu <= 0.5 * fcpu ? "met" : "NOT met", cpu / fcpu, cpu, fcpu }' "$FLEET"
  fi
  if [ -s "${ROLLBACK:-/nonexistent}" ]; then
    awk '{ limit = 1.5 * $2 + 1.5
           printf "  rollback of %d hosts within 1.5 x a good run + 1.5 s: %s (%.3fs, limit %.3fs); lines in host order: %s\n",
             $1, $3 <= limit ? "met" : "NOT met", $3, limit, $4 == "ok" ? "met" : "NOT met" }' "$ROLLBACK"
  fi
  if [ -s "${RELEASE_DOWN:-/nonexistent}" ]; then
    awk '{ limit = 1.5 * $2 + 2
           printf "  one of %d hosts down, release.keep 1 within 1.5 x in place + 2 s: %s (%.3fs, limit %.3fs); nothing left on any host: %s\n",
             $1, $3 <= limit ? "met" : "NOT met", $3, limit, $4 == "ok" ? "met" : "NOT met (" $4 ")" }' "$RELEASE_DOWN"
  fi
}
