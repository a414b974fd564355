// kfw-unplug-at-file VOLUME K PID [GUARD_S]: sends SIGUSR1 (pull the cable)
// to the USB recorder PID as soon as the K-th file appears below
// VOLUME/System/Update. Exit 0 when it did, 1 when the guard ran out first.
#include "sim/UpdateFileCounter.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s VOLUME K PID [GUARD_S]\n", argv[0]);
        return 2;
    }
    const auto count = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10));
    const auto pid = static_cast<pid_t>(std::strtol(argv[3], nullptr, 10));
    const int guardSeconds = argc > 4 ? std::atoi(argv[4]) : 600;
    kfw::sim::UpdateFileCounter counter(argv[1]);
    if (!counter.Start()) {
        std::perror(argv[1]);
        return 2;
    }
    if (!counter.WaitFor(count, guardSeconds * 1000)) {
        std::fprintf(stderr, "kfw-unplug-at-file: only %zu files appeared\n", counter.Seen());
        return 1;
    }
    kill(pid, SIGUSR1);
    std::printf("kfw-unplug-at-file: pulled at file %zu\n", counter.Seen());
    return 0;
}
