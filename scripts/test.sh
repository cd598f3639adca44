#!/usr/bin/env bash
# Installs what is missing (packages, and the multibyte locales the quoting
# tests need), checks the C++ layout, validates action.yml and the
# workflows, builds the program in every variant and runs every test in each:
# the normal build (g++), AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer, and a clang++ build; then runs every fuzz target for 30
# seconds, builds the Debian package and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --for test
scripts/make-locales.sh
scripts/check-format.sh
scripts/check-action.sh

jobs=$(nproc)
# The plain build is the one users get (optimised; here with -Werror); the
# sanitizer builds skip optimisation, which halves their compile time.
variants=(
  "build -DQUARN_SANITIZE=OFF"
  "build-asan -DQUARN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
  "build-tsan -DQUARN_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=Debug"
  "build-clang -DCMAKE_CXX_COMPILER=clang++"
)

# The variants compile side by side, each with half the cores: one build alone
# leaves most cores idle while it links and compiles its last big files.
build() {
  local dir=$1 started=$SECONDS
  shift
  mkdir -p "$dir"
  if cmake -S . -B "$dir" -DQUARN_WERROR=ON "$@" >"$dir/build.log" 2>&1 &&
     cmake --build "$dir" -j $((jobs / 2 + 1)) >>"$dir/build.log" 2>&1; then
    echo "$dir: built in $((SECONDS - started)) s"
  else
    cat "$dir/build.log"
    echo "$dir: build failed"
    return 1
  fi
}
pids=()
for variant in "${variants[@]}"; do
  read -r dir options <<<"$variant"
  build "$dir" $options &
  pids+=($!)
done
fuzz/run.sh --build-only &
pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ]

# Tests one variant at a time: they start real servers and processes, and
# timing limits stay generous only on a machine that is not overloaded.
for variant in "${variants[@]}"; do
  read -r dir options <<<"$variant"
  started=$SECONDS
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
  echo "$dir: tests ran in $((SECONDS - started)) s"
done

fuzz/run.sh --time 30

# The Debian package, built from the program alone and checked.
scripts/check-package.sh
