// kestrel-usb-recorder: the virtual recorder as a USB mass-storage device on
// a gadget's FunctionFS interface. Runs in the kernel lane's guest.
//
//   kestrel-usb-recorder --ffs DIR --udc-file FILE --udc NAME --backing DEV[,DEV]
//                        [--unplug-after-begin] [--unplug-during-execute]
//                        [-- kestrel-recorder-sim options]
//
// SIGUSR1 pulls the cable; SIGTERM and SIGINT stop the recorder.
#include "platform/linux/LinuxClock.h"
#include "sim/CommandLine.h"
#include "sim/EventLog.h"
#include "tests/kernel/recorder/UsbRecorder.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stop_token>
#include <thread>

namespace {

// Items are split on commas and empty ones dropped, so "a,,b," gives {"a","b"}; an empty list
// later fails the --backing check.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

// Only there so that a blocking read returns with EINTR.
void Interrupted(int) {}

} // namespace

int main(int argc, char** argv) {
    using namespace kfw;
    kernellane::UsbRecorderOptions options;
    std::vector<std::string> simArguments;
    bool forSim = false;
    // Everything after the first "--" goes untouched to the sim parser; an option missing its
    // value falls through to the unknown-option error.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (forSim)
            simArguments.push_back(a);
        else if (a == "--")
            forSim = true;
        else if (a == "--ffs" && hasValue)
            options.ffsDir = argv[++i];
        else if (a == "--udc-file" && hasValue)
            options.udcFile = argv[++i];
        else if (a == "--udc" && hasValue)
            options.udcName = argv[++i];
        else if (a == "--backing" && hasValue)
            options.backing = SplitList(argv[++i]);
        else if (a == "--unplug-after-begin")
            options.unplugAfterBegin = true;
        else if (a == "--unplug-during-execute")
            options.unplugDuringExecute = true;
        else {
            std::cerr << "kestrel-usb-recorder: unknown option " << a << "\n";
            return 2;
        }
    }
    // Usage errors exit with 2 and runtime failures with 1.
    if (options.ffsDir.empty() || options.udcFile.empty() || options.udcName.empty() || options.backing.empty()) {
        std::cerr << "kestrel-usb-recorder: --ffs, --udc-file, --udc and --backing are needed\n";
        return 2;
    }
    const sim::CommandLine cmd = sim::CommandLine::Parse(simArguments);
    if (!cmd.error.empty() || cmd.help) {
        std::cerr << "kestrel-usb-recorder: " << (cmd.help ? sim::CommandLine::Usage() : cmd.error) << "\n";
        return 2;
    }
    FILE* out = stdout;
    // With a log path the events are appended to that file, otherwise they go to stdout.
    if (!cmd.logPath.empty() && (out = std::fopen(cmd.logPath.c_str(), "a")) == nullptr) {
        std::perror(cmd.logPath.c_str());
        return 1;
    }

    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&handled, s);
    // These signals are blocked before Start creates any thread, so every thread inherits the mask
    // and only the sigwait loop below receives them.
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    struct sigaction interrupt {};
    // Without SA_RESTART a read interrupted by SIGUSR2 fails with EINTR instead of resuming, which
    // is what lets Serve return.
    interrupt.sa_handler = Interrupted; // no SA_RESTART
    sigaction(SIGUSR2, &interrupt, nullptr);

    LinuxClock clock;
    sim::EventLog log(out);
    kernellane::UsbRecorder recorder(options, cmd.config, clock, log);
    std::string error;
    if (!recorder.Start(&error)) {
        std::cerr << "kestrel-usb-recorder: " << error << "\n";
        return 1;
    }
    std::stop_source stop;
    const pthread_t server = pthread_self();
    // SIGUSR1 unplugs and keeps waiting. SIGTERM or SIGINT sets the stop first, so the token is
    // already set when the interrupted read returns; it then signals the serving thread and ends.
    std::jthread signals([&] {
        for (;;) {
            int signal = 0;
            if (sigwait(&handled, &signal) != 0)
                continue;
            if (signal == SIGUSR1) {
                recorder.Unplug("pulled out");
                continue;
            }
            stop.request_stop();
            pthread_kill(server, SIGUSR2);
            return;
        }
    });
    // Serve returns only after a stop; Stop runs before the log file is closed.
    recorder.Serve(stop.get_token());
    recorder.Stop();
    if (out != stdout)
        std::fclose(out);
    return 0;
}
