#!/usr/bin/env bash
# Builds the Debian packages projects-sync and libprojects-sync-dev: a Release
# build without tests or benchmarks in ./build-package (PACKAGE_BUILD_DIR),
# cpack -G DEB, then lintian. Prints the paths of the .debs last. Arguments go to the CMake configure step, e.g.
#   scripts/package.sh -DUNIT_DIRECTORY_HOST=units.corp.example
# SKIP_INSTALL=1 skips the package installation (it needs root or sudo).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
cd "$root"

[[ "${SKIP_INSTALL:-0}" == 1 ]] || "$here/install-deps.sh"

build="${PACKAGE_BUILD_DIR:-$root/build-package}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DPROJECTS_SYNC_BUILD_TESTS=OFF -DPROJECTS_SYNC_BUILD_BENCH=OFF "$@"
cmake --build "$build" -j"$(nproc)"

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/*.deb)
((${#debs[@]} == 2)) || { echo "package.sh: cpack made ${#debs[@]} .debs, not two" >&2; exit 1; }

# Errors and warnings fail the script; the other tags are shown (README names those left).
lintian -I --pedantic --fail-on error,warning "${debs[@]}"
printf '%s\n' "${debs[@]}"
