#!/usr/bin/env bash
# Installs what is missing, builds the program and runs every test twice:
# a normal build, and a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++ cmake make pkg-config libssh-dev libgtest-dev libgmock-dev \
  openssh-server openssh-client tar gzip

jobs=$(nproc)
# The plain build is the one users get (optimised; here with -Werror); the
# sanitizer build skips optimisation, which halves its compile time.
for variant in "build -DQUARN_SANITIZE=OFF" "build-asan -DQUARN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"; do
  read -r dir options <<<"$variant"
  cmake -S . -B "$dir" -DQUARN_WERROR=ON $options >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
