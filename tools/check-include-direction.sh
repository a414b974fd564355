#!/usr/bin/env bash
# The logic folders reach the system only through the ports in platform/*.h:
# no adapter header (platform/linux, qt, console, sim, fake) and no system or
# toolkit header outside their tests. The composition root (app/main.cpp,
# app/LinuxPlatform.*, app/RunUpdater.*) is where the adapters are chosen and
# is exempt. gloss/ and autoplay/ are libraries of their own, loaded by the
# program, and sim/ is a program of its own: they are not logic of the
# updater.
#
# The Linux adapters know nothing of the virtual recorder: no file in
# platform/linux (its tests included) reaches its client (platform/sim), its
# wire format and folder layout (platform/sim/wire) or the recorder (sim/),
# by include or by name.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
logic=(app package device update ui system)
exempt='^app/(main\.cpp|LinuxPlatform\.(h|cpp)|RunUpdater\.(h|cpp)):'
adapter='#include "platform/(linux|qt|console|sim|fake)/'
system='#include <(unistd|fcntl|dlfcn|poll|libudev|termios|signal|pthread|linux/|sys/|scsi/|Q[A-Za-z]|qt)'
status=0
found=$(grep -rnE --include='*.cpp' --include='*.h' "$adapter|$system" "${logic[@]}" |
        grep -vE '^[^:]*/tests/' | grep -vE "$exempt" || true)
if [[ -n $found ]]; then
    echo "Logic reaching past the ports:"
    echo "$found"
    status=1
fi
recorder='#include "(platform/sim/|sim/)|\b(simwire|simlayout|Sim(Wire|Layout|DeviceHandle|DeviceIo|DeviceNotifier|DriveSource|VolumeBackend|VolumeHandle))\b|KFW_SIM_DIR'
found=$(grep -rnE --include='*.cpp' --include='*.h' --include='CMakeLists.txt' \
        -e "$recorder" -e 'kfw_(platform_sim|sim_wire|sim)\b' platform/linux || true)
if [[ -n $found ]]; then
    echo "The Linux adapters reaching the virtual recorder:"
    echo "$found"
    status=1
fi

# The virtual recorder is the oracle the updater's command layer is tested
# against (in-process and end to end): it keeps its own command definitions,
# so that one wrong constant cannot pass on both sides.
oracle=$(grep -rnE --include='*.cpp' --include='*.h' \
         '#include "(app|package|device|update|ui|system)/' sim || true)
if [[ -n $oracle ]]; then
    echo "The virtual recorder borrowing the updater's definitions:"
    echo "$oracle"
    status=1
fi
if [[ $status -eq 0 ]]; then
    echo "include direction: logic uses ports only; the Linux adapters know no virtual recorder;"
    echo "the virtual recorder keeps its own definitions"
fi
exit $status
