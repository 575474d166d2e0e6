#!/usr/bin/env bash
# Builds the Debian package: a Release build without tests or benchmarks in
# ./build-package (PACKAGE_BUILD_DIR), cpack -G DEB, then lintian. Prints the
# path of the .deb last. Arguments go to the CMake configure step, e.g.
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
((${#debs[@]} == 1)) && [[ -f "${debs[0]}" ]] || { echo "package.sh: cpack made no single .deb" >&2; exit 1; }

# Errors fail the script; warnings are shown (README names the ones left).
lintian --fail-on error "${debs[0]}"
echo "${debs[0]}"
