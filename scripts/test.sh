#!/usr/bin/env bash
# Installs what is missing, builds the program and runs every test twice:
# a normal build, and a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++ cmake make pkg-config libssh-dev libgtest-dev libgmock-dev \
  openssh-server openssh-client tar gzip

jobs=$(nproc)
for variant in build:OFF build-asan:ON; do
  dir=${variant%%:*}
  cmake -S . -B "$dir" -DQUARN_SANITIZE="${variant##*:}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
