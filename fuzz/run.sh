#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs them side by
# side, each for a time or a number of inputs, starting from the seeds in
# fuzz/seeds/ and freshly generated private keys. Fails on any finding; the
# input that found it is saved as build-fuzz/findings/TARGET-*.
#
#   fuzz/run.sh [--time SECONDS | --runs COUNT | --build-only] [TARGET...]
#
# The default is 30 seconds for every target.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(envfile_fuzz command_line_fuzz glob_fuzz private_key_fuzz known_hosts_fuzz)
limit=-max_total_time=30
build_only=false
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --time) limit=-max_total_time=$2; shift 2 ;;
    --runs) limit=-runs=$2; shift 2 ;;
    --build-only) build_only=true; shift ;;
    -h | --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

scripts/install-deps.sh --for fuzz

dir=$PWD/build-fuzz
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DQUARN_FUZZ=ON -DQUARN_WERROR=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}" >"$dir/build.log" 2>&1 ||
  { cat "$dir/build.log"; exit 1; }
$build_only && exit 0

# Keys as ssh-keygen writes them in each of its formats (RFC4716 is its own
# OpenSSH format, the only one it writes Ed25519 keys in; openssl gives the
# Ed25519 PKCS #8 key), each without and with a passphrase. Seeds for the
# passphrase parser are "PASSPHRASE<NUL>KEY", with the right and with a
# wrong passphrase.
make_key_seeds() {
  local seeds=$1 keys=$dir/keys type format
  rm -rf "$keys" "$seeds"
  mkdir -p "$keys" "$seeds"
  for type in ed25519 ecdsa rsa dsa; do
    for format in RFC4716 PEM PKCS8; do
      [ "$type" = ed25519 ] && [ "$format" != RFC4716 ] && continue
      ssh-keygen -q -t "$type" -m "$format" -N "" -C "" -f "$keys/$type-$format" </dev/null
      ssh-keygen -q -t "$type" -m "$format" -N secret -C "" -f "$keys/$type-$format-secret" </dev/null
    done
  done
  openssl genpkey -algorithm ed25519 -out "$keys/ed25519-PKCS8" 2>/dev/null
  local key name
  for key in "$keys"/*; do
    [[ $key == *.pub ]] && continue
    name=$(basename "$key")
    cp "$key" "$seeds/$name"
    { printf 'secret\0'; cat "$key"; } >"$seeds/$name-passphrase"
    { printf 'wrong\0'; cat "$key"; } >"$seeds/$name-wrong-passphrase"
  done
  rm -rf "$keys"
}

rm -rf "$dir/findings" "$dir/tmp"
mkdir -p "$dir/findings" "$dir/tmp"
export TMPDIR=$dir/tmp  # where the glob target makes its tree
# Leaks inside libssh that are none of ours, one rule each with its reason.
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0
# The rules name functions, and a stack has function names only where a
# symbolizer gives them: without one every suppressed leak is a finding. The
# one of clang 14's LLVM (package llvm-14), which PATH has only as llvm-symbolizer-14.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}
[ -x "$ASAN_SYMBOLIZER_PATH" ] || { echo "$0: no symbolizer at $ASAN_SYMBOLIZER_PATH" >&2; exit 1; }
pids=()
for target in "${targets[@]}"; do
  seeds=$PWD/fuzz/seeds/${target%_fuzz}
  asan_options=
  if [ "$target" = private_key_fuzz ]; then
    seeds=$dir/seeds/private_key
    make_key_seeds "$seeds"
    # libssh is built without frame pointers, so the fast unwinder stops at
    # its first frame, short of the entry point the suppression names. The
    # full unwind costs this target four fifths of its speed.
    asan_options=fast_unwind_on_malloc=0:malloc_context_size=10
  fi
  # New inputs go to the first directory; the seeds stay as they are.
  mkdir -p "$dir/corpus/$target"
  ASAN_OPTIONS=$asan_options "$dir/fuzz/$target" "$limit" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/$target-" "$dir/corpus/$target" "$seeds" \
    >"$dir/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/$target.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/$target.log")
    echo "$target: $runs inputs, $rate per second, no finding"
  else
    tail -n 60 "$dir/$target.log"
    echo "$target: FINDING, see $dir/$target.log and $dir/findings/"
    failed=1
  fi
done
exit "$failed"
