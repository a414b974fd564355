#!/usr/bin/env bash
# --help and --version from the program itself: exit 0 and print, as any
# user, with a display named that does not exist, whatever else is given.
set -euo pipefail
program=${1:?usage: information-options.sh PROGRAM VERSION}
version=${2:?}
export DISPLAY=:kfw-no-such-display
run() {
    if [[ $(id -u) == 0 ]] && id nobody >/dev/null 2>&1; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}
out=$(run "$program" -silent --version)
[[ $out == "kestrel-fwup $version" ]] || { echo "--version printed '$out'"; exit 1; }
out=$(run "$program" --HELP)
[[ $out == "Usage: kestrel-fwup "* ]] || { echo "--help printed '$out'"; exit 1; }
echo "information options: ok"
