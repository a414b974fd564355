#!/usr/bin/env bash
# Builds the Debian package: a build folder of its own, configured as a
# package wants it (installed under /usr, no test hooks, no benchmarks), only
# what gets installed built, then `cpack -G DEB`. Prints the package's path.
#
#   tools/build-deb.sh [build folder] [update package folder]
#
# Defaults: build-deb in the source tree and the shipped package
# (resources/package). JOBS sets the build's parallelism (default 2); ccache
# is used when it is installed.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$src/build-deb}")
package=$(realpath "${2:-$src/resources/package}")

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_INSTALL_PREFIX=/usr -DKFW_TEST_HOOKS=OFF -DKFW_BENCH=OFF \
      -DKFW_PACKAGE="$package" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${launcher[@]}" >/dev/null
targets=(kestrel-fwup kestrel-recorder-sim kfw_manual_pages)
if grep -q '^KFW_QT:BOOL=ON' "$build/CMakeCache.txt"; then
    targets+=(kfw-qt-views)
fi
cmake --build "$build" --target "${targets[@]}" -j"${JOBS:-2}" >/dev/null
rm -f "$build"/kestrel-fwup_*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || { echo "build-deb: cpack failed" >&2; exit 1; }
ls "$build"/kestrel-fwup_*.deb
