/*
 * Runs the virtual recorder as a standalone process. It parses the arguments, sends the event log
 * to stdout or appends it to a file, starts the recorder and waits for SIGTERM or SIGINT, then
 * stops it. It exits 0 after help or a clean stop, 2 for unusable arguments, and 1 when the log or
 * the recorder cannot be started.
 */
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxNamedMutexFactory.h"
#include "sim/CommandLine.h"
#include "sim/EventLog.h"
#include "sim/VirtualRecorder.h"

#include <csignal>
#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    using namespace kfw::sim;
    const CommandLine cmd = CommandLine::Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (cmd.help) {
        std::cout << CommandLine::Usage();
        return 0;
    }
    if (!cmd.error.empty()) {
        std::cerr << "kestrel-recorder-sim: " << cmd.error << "\n(--help lists the options)\n";
        return 2;
    }
    FILE* out = stdout;
    if (!cmd.logPath.empty()) {
        out = std::fopen(cmd.logPath.c_str(), "a");
        if (out == nullptr) {
            std::perror(cmd.logPath.c_str());
            return 1;
        }
    }

    // Block the stop signals in every thread; the main thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Threads inherit this mask, so it is set before the recorder starts any; a stop signal then
    // reaches only sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kfw::LinuxClock clock;
    kfw::LinuxNamedMutexFactory mutexes;
    EventLog log(out);
    VirtualRecorder recorder(cmd.config, clock, log, &mutexes);
    std::string error;
    if (!recorder.Start(&error)) {
        std::cerr << "kestrel-recorder-sim: " << error << "\n";
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    recorder.Stop();
    if (out != stdout)
        std::fclose(out);
    return 0;
}
