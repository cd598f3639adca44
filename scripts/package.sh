#!/usr/bin/env bash
# Builds the Debian package into build-deb/ and prints its path. The build is
# the program alone (no tests, so no GoogleTest), with Debian's own compiler and
# hardening flags. Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

# Besides the build's own: dpkg-dev for dpkg-buildflags and dpkg-shlibdeps; file,
# which CPack runs to find the binaries whose libraries dpkg-shlibdeps is to list.
scripts/install-deps.sh --for package >&2

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-deb --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >&2
cmake --build build-deb -j "$(nproc)" >&2
(cd build-deb && cpack -G DEB >&2)
ls "$PWD"/build-deb/quarn-scp_*.deb
