# Timed runs of the contenders, sourced by bench/run.sh.
#
# Each measured cell (workload, host count, contender) appends one line to
# $CELLS: workload hosts contender median min max cpu rss runs status extra,
# times in seconds, rss in KiB (largest single process), extra a
# contender-specific figure (rsync: bytes sent) or "-".
#
# A cell runs $reps times, or fewer once its runs have taken $budget seconds
# (at least one run): the big file costs 20 s and more per run, and the
# spread of such long runs is small. The cells of one workload and host count
# run in interleaved rounds (see measure_cells). They run against
# ACTIVE_HOSTS, with the contender started through the words in RUNNER (see
# use_hosts). A cell of hosts behind a delayed link has the workload
# "w3+200ms" and so on: the round-trip time in its name.

# Empties every host's working directory, then flushes the page cache's dirty
# pages so one run's write-back does not land in the next run's time.
clean_hosts() {
  find "$BENCH_DIR/roots" -mindepth 2 -delete
  sync
}

# min median max of the numbers on standard input, one per line.
stats() {
  sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

# Runs one deploy of workload W (without its "+30ms") in a fresh run
# directory; prints "wall cpu rss rc".
run_once() {
  local w=${1%+*} n=$2 c=$3 run_dir=$4
  mkdir -p "$run_dir"
  local t0 t1 rc=0
  t0=$EPOCHREALTIME
  (cd "$SRC_DIR" && RUN_DIR=$run_dir "${RUNNER[@]}" /usr/bin/time -q -f '%U %S %M' \
    -o "$run_dir/time" "$BENCH_SRC/lib/contend.sh" "$c" "$w" "$TARGET" "${ACTIVE_HOSTS[@]:0:n}") \
    >"$run_dir/out.log" 2>&1 || rc=$?
  t1=$EPOCHREALTIME
  local user sys rss
  read -r user sys rss <"$run_dir/time" || { user=0 sys=0 rss=0; }
  awk -v a="$t0" -v b="$t1" -v u="$user" -v s="$sys" -v m="$rss" -v rc="$rc" \
    'BEGIN { printf "%.3f %.3f %d %d\n", b - a, u + s, m, rc }'
}

# Checks what a finished deploy left on hosts 1..n: every file of the
# workload under the target, byte count matching, no archive left behind,
# and for the program its success banner. Prints "ok" or the first fault.
verify_deploy() {
  local w=${1%+*} n=$2 c=$3 run_dir=$4 addr root files bytes
  if [[ $c = quarn* ]] && ! grep -q 'Successfully executed transfer data to all host' "$run_dir/out.log"; then
    echo "no-banner"
    return
  fi
  for addr in "${ACTIVE_HOSTS[@]:0:n}"; do
    root=$(host_root "$addr")
    read -r files bytes < <(find -H "$root/$TARGET" -type f -printf '%s\n' 2>/dev/null |
      awk '{ n++; b += $1 } END { printf "%d %d\n", n, b }')
    if [ "$files" != "${WL_FILES[$w]}" ] || [ "$bytes" != "${WL_BYTES[$w]}" ]; then
      echo "$addr:${files}files/${bytes}B"
      return
    fi
    if [ -n "$(find "$root" -maxdepth 1 -name '*.tar.gz' -print -quit)" ]; then
      echo "$addr:archive-left"
      return
    fi
  done
  echo ok
}

rsync_bytes_sent() {
  cat "$1"/*.log 2>/dev/null |
    awk '/^Total bytes sent:/ { gsub(",", "", $4); b += $4 } END { printf "%d\n", b }'
}

reps_for() {
  # Behind a delayed link the round trips are the figure, and their count
  # wants as many rounds as the ratios between contenders do.
  if [[ $1 = w3+* ]]; then echo "$delay_rounds"; return; fi
  # The small file costs little per run, and its spread is the widest.
  if [[ $1 = w3* ]] && [ "$quick" -eq 0 ]; then echo $((reps + 2)); else echo "$reps"; fi
}

# Runs a cell has whatever its budget: the artifact to 100 hosts spreads by
# 20 % from run to run on disk, so one run says little; a delayed cell of the
# small file runs every round (a release 200 ms away takes 6 s a run).
min_runs_for() {
  if [[ $1 = w3+* ]]; then reps_for "$1"; return; fi
  if [[ $1 = w1* ]] && [ "$2" -ge 100 ] && [ "$quick" -eq 0 ]; then echo 3; else echo 1; fi
}

# The program a contender needs beyond OpenSSH and tar; empty for none.
contender_tool() {
  case $1 in
    pscp) echo parallel-scp ;;
    rsync) echo rsync ;;
    pigz-ssh) echo pigz ;;
    quarn-base*) echo "${QUARN_BASE_BIN:-quarn-base}" ;;
  esac
}

# Runs the cells of one workload and host count, one cell per contender,
# in interleaved rounds: round r runs every contender once, in the order
# given, so that a change in the machine's load (it is often shared) falls
# on all of them alike. A contender drops out of later rounds once its runs
# have taken $budget seconds (after its least number of runs).
measure_cells() {
  local w=$1 n=$2 c r count least
  shift 2
  local active=()
  for c in "$@"; do
    local tool
    tool=$(contender_tool "$c")
    if [ -n "$tool" ] && ! command -v "$tool" >/dev/null; then
      say "$w x$n $c: $tool not installed"
      echo "$w $n $c - - - - - 0 not_installed -" >>"$CELLS"
    else
      active+=("$c")
    fi
  done
  [ ${#active[@]} -gt 0 ] || return 0
  count=$(reps_for "$w")
  least=$(min_runs_for "$w" "$n")
  declare -A walls=() cpus=() rss_max=() spent=() status=() last_dir=()
  for c in "${active[@]}"; do rss_max[$c]=0 spent[$c]=0 status[$c]=ok; done
  for r in $(seq "$count"); do
    for c in "${active[@]}"; do
      [ "$r" -gt "$least" ] && awk -v s="${spent[$c]}" -v b="$budget" 'BEGIN { exit !(s >= b) }' && continue
      local run_dir line wall cpu rss rc verdict
      clean_hosts
      run_dir=$BENCH_DIR/runs/$w-$n-$c-$r
      last_dir[$c]=$run_dir
      line=$(run_once "$w" "$n" "$c" "$run_dir")
      read -r wall cpu rss rc <<<"$line"
      spent[$c]=$(awk -v s="${spent[$c]}" -v w="$wall" 'BEGIN { print s + w }')
      if [ "$rc" -ne 0 ]; then
        verdict="exit-$rc"
      else
        verdict=$(verify_deploy "$w" "$n" "$c" "$run_dir")
      fi
      say "$w x$n $c run $r/$count: ${wall}s cpu ${cpu}s rss ${rss}KiB $verdict"
      if [ "$verdict" != ok ]; then
        if [ "${status[$c]}" = ok ]; then
          status[$c]=$verdict
          tail -n 5 "$run_dir/out.log" "$run_dir"/*.log 2>/dev/null | tail -n 12 >&2
        fi
        continue
      fi
      walls[$c]+="$wall "
      cpus[$c]+="$cpu "
      [ "$rss" -gt "${rss_max[$c]}" ] && rss_max[$c]=$rss
    done
  done
  for c in "${active[@]}"; do
    local extra=- runs med min max cpu_med _ _2
    [ "$c" = rsync ] && extra=$(rsync_bytes_sent "${last_dir[$c]}")
    if [ -z "${walls[$c]:-}" ]; then
      echo "$w $n $c - - - - - 0 ${status[$c]} $extra" >>"$CELLS"
      continue
    fi
    runs=$(wc -w <<<"${walls[$c]}")
    read -r med min max < <(tr ' ' '\n' <<<"${walls[$c]}" | grep . | stats)
    read -r cpu_med _ _2 < <(tr ' ' '\n' <<<"${cpus[$c]}" | grep . | stats)
    echo "$w $n $c $med $min $max $cpu_med ${rss_max[$c]} $runs ${status[$c]} $extra" >>"$CELLS"
  done
}

# Reference figures: one OpenSSH connection that runs nothing, and the local
# packing of each workload alone (not of the big file: its packing shows in
# every big-file row, at 30 times the cost of the others).
measure_references() {
  local i times=()
  for i in $(seq 10); do
    local t0=$EPOCHREALTIME
    ssh -F "$SSH_CONFIG" "${HOSTS[0]}" true
    times+=("$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
  done
  read -r REF_SSH _ _ < <(printf '%s\n' "${times[@]}" | stats)
  declare -gA REF_PACK
  local w
  for w in ${workloads//,/ }; do
    [ "$w" = w2 ] && continue
    times=()
    for i in $(seq "$reps"); do
      local t0=$EPOCHREALTIME
      (cd "$SRC_DIR" && tar czf "$BENCH_DIR/pack-ref.tar.gz" "$w")
      times+=("$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
    done
    read -r REF_PACK[$w] _ _ < <(printf '%s\n' "${times[@]}" | stats)
    rm -f "$BENCH_DIR/pack-ref.tar.gz"
  done
  say "references: ssh true ${REF_SSH}s; tar czf $(for w in "${!REF_PACK[@]}"; do printf '%s=%ss ' "$w" "${REF_PACK[$w]}"; done)"
}

# One OpenSSH connection that runs nothing, to the first delayed host behind
# RTT ms (median of 5): how many round trips OpenSSH's own client takes to
# log in and run a command, beside the contenders. Sets REF_DELAYED[RTT].
measure_delayed_references() {
  local rtt=$1 i times=()
  declare -gA REF_DELAYED
  for i in $(seq 5); do
    local t0=$EPOCHREALTIME
    "${RUNNER[@]}" ssh -F "$SSH_CONFIG" "${ACTIVE_HOSTS[0]}" true
    times+=("$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
  done
  read -r "REF_DELAYED[$rtt]" _ _ < <(printf '%s\n' "${times[@]}" | stats)
  say "reference behind ${rtt} ms: ssh true ${REF_DELAYED[$rtt]}s"
}

# Highest "Threads:" seen in /proc/PID/status while PID lives, sampled every
# 10 ms.
sample_threads() {
  local pid=$1 max=0 key value _
  while [ -r "/proc/$pid/status" ]; do
    while read -r key value _; do
      if [ "$key" = Threads: ]; then
        [ "$value" -gt "$max" ] && max=$value
        break
      fi
    done <"/proc/$pid/status" 2>/dev/null || true
    sleep 0.01
  done
  echo "$max"
}

# The program's peak memory and thread count with every host at once (the
# artifact: at most 100), for each workload but the big file. Appends
# "workload hosts rss_kib threads status" lines to $RESOURCES.
measure_resources() {
  local top=$1 n w run_dir
  RESOURCES=$BENCH_DIR/resources.tsv
  : >"$RESOURCES"
  for w in ${workloads//,/ }; do
    [ "$w" = w2 ] && continue
    n=$top
    [ "$w" = w1 ] && [ "$n" -gt 100 ] && n=100
    clean_hosts
    run_dir=$BENCH_DIR/runs/resources-$w
    mkdir -p "$run_dir"
    run_once "$w" "$n" quarn "$run_dir" >"$run_dir.result" &
    local runner=$! threads=0
    # The contender script writes its pid and then execs the program in place.
    for _ in $(seq 1000); do
      [ -s "$run_dir/program.pid" ] && break
      sleep 0.005
    done
    [ -s "$run_dir/program.pid" ] && threads=$(sample_threads "$(cat "$run_dir/program.pid")")
    wait "$runner" || true
    local wall cpu rss rc verdict
    read -r wall cpu rss rc <"$run_dir.result"
    verdict=$([ "$rc" -eq 0 ] && verify_deploy "$w" "$n" quarn "$run_dir" || echo "exit-$rc")
    say "resources $w x$n: ${wall}s rss ${rss}KiB threads $threads $verdict"
    echo "$w $n $rss $threads $verdict" >>"$RESOURCES"
  done
}
