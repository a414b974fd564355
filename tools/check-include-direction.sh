#!/usr/bin/env bash
# The logic folders reach the system only through the ports in platform/*.h:
# no adapter header (platform/linux, qt, console, sim, fake) and no system or
# toolkit header outside their tests. The composition root (app/main.cpp,
# app/LinuxPlatform.*, app/RunUpdater.*) is where the adapters are chosen and
# is exempt. gloss/ and autoplay/ are libraries of their own, loaded by the
# program, and sim/ is a program of its own: they are not logic of the
# updater.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
logic=(app package device update ui system)
exempt='^app/(main\.cpp|LinuxPlatform\.(h|cpp)|RunUpdater\.(h|cpp)):'
adapter='#include "platform/(linux|qt|console|sim|fake)/'
system='#include <(unistd|fcntl|dlfcn|poll|libudev|termios|signal|pthread|linux/|sys/|scsi/|Q[A-Za-z]|qt)'
found=$(grep -rnE --include='*.cpp' --include='*.h' "$adapter|$system" "${logic[@]}" |
        grep -vE '^[^:]*/tests/' | grep -vE "$exempt" || true)
if [[ -n $found ]]; then
    echo "Logic reaching past the ports:"
    echo "$found"
    exit 1
fi
echo "include direction: logic uses ports only"

# The virtual recorder is the oracle the updater's command layer is tested
# against (in-process and end to end): it keeps its own command definitions,
# so that one wrong constant cannot pass on both sides.
oracle=$(grep -rnE --include='*.cpp' --include='*.h' \
         '#include "(app|package|device|update|ui|system)/' sim || true)
if [[ -n $oracle ]]; then
    echo "The virtual recorder borrowing the updater's definitions:"
    echo "$oracle"
    exit 1
fi
echo "include direction: the virtual recorder keeps its own definitions"
