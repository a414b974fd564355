#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks the layout: the program
# and the virtual recorder in bin, the Qt views module in the program's
# private library folder, the manual pages, the desktop launcher, menu entry,
# polkit action and AppStream description, no test program anywhere.
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/kestrel-fwup bin/kestrel-recorder-sim libexec/kestrel-fwup/kestrel-fwup-launch; do
    [[ -x $prefix/$f ]] || { echo "missing: $f"; fail=1; }
done
for f in share/man/man1/kestrel-fwup.1.gz share/man/man1/kestrel-recorder-sim.1.gz \
         share/applications/org.kestrel.fwup.desktop share/polkit-1/actions/org.kestrel.fwup.policy \
         share/metainfo/org.kestrel.fwup.metainfo.xml; do
    [[ -f $prefix/$f ]] || { echo "missing: $f"; fail=1; }
done
if grep -q '^KFW_QT:BOOL=ON' "$build/CMakeCache.txt"; then
    views=$(find "$prefix" -name libkfw-qt-views.so)
    [[ $views == "$prefix"/lib*/kestrel-fwup/libkfw-qt-views.so ]] || { echo "views module at '$views'"; fail=1; }
fi
extra=$(find "$prefix" -type f ! -name kestrel-fwup ! -name kestrel-recorder-sim ! -name libkfw-qt-views.so \
    ! -name 'kestrel-*.1.gz' ! -name kestrel-fwup-launch ! -name 'org.kestrel.fwup.*')
[[ -z $extra ]] || { echo "not part of the program: $extra"; fail=1; }
exit $fail
