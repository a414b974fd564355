#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks the layout: the program
# and the virtual recorder in bin, the Qt views module in the program's
# private library folder, no test program anywhere.
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/kestrel-fwup bin/kestrel-recorder-sim; do
    [[ -x $prefix/$f ]] || { echo "missing: $f"; fail=1; }
done
if grep -q '^KFW_QT:BOOL=ON' "$build/CMakeCache.txt"; then
    views=$(find "$prefix" -name libkfw-qt-views.so)
    [[ $views == "$prefix"/lib*/kestrel-fwup/libkfw-qt-views.so ]] || { echo "views module at '$views'"; fail=1; }
fi
extra=$(find "$prefix" -type f ! -name kestrel-fwup ! -name kestrel-recorder-sim ! -name libkfw-qt-views.so)
[[ -z $extra ]] || { echo "not part of the program: $extra"; fail=1; }
exit $fail
