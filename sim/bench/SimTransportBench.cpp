// What the sim's socket transport costs per command, next to a bare
// SOCK_SEQPACKET exchange of the same packet sizes, and a scan of every drive
// letter with one recorder among them.
#include "platform/linux/DriveTable.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxDeviceIo.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/sim/SimDeviceIo.h"
#include "platform/sim/SimDriveSource.h"
#include "platform/sim/wire/SimWire.h"
#include "sim/EventLog.h"
#include "sim/VirtualRecorder.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace {

using namespace kfw;

std::string TempDir() {
    char pattern[] = "/tmp/simbench-XXXXXX";
    return mkdtemp(pattern);
}

ScsiRequest Inquiry(uint8_t* buffer) {
    ScsiRequest r;
    r.cdb = {0x12, 0, 0, 0, 0xFF, 0};
    r.direction = ScsiDirection::FromDevice;
    r.transferLength = 256;
    r.buffer = buffer;
    return r;
}

// Baseline: one request packet and one 36-byte reply over a socket pair with
// an echoing thread, no decoding and no recorder logic.
void BM_BareSeqpacketRoundTrip(benchmark::State& state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
    std::thread echo([fd = fds[1]] {
        std::vector<uint8_t> in(simwire::kRequestHeaderSize), out(simwire::kReplyHeaderSize + 36);
        while (recv(fd, in.data(), in.size(), 0) > 0) send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    });
    std::vector<uint8_t> request(simwire::kRequestHeaderSize), reply(simwire::kReplyHeaderSize + 36);
    for (auto _ : state) {
        send(fds[0], request.data(), request.size(), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(recv(fds[0], reply.data(), reply.size(), 0));
    }
    shutdown(fds[0], SHUT_RDWR);
    echo.join();
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_BareSeqpacketRoundTrip);

struct RunningRecorder {
    std::string base = TempDir();
    LinuxClock clock;
    sim::EventLog log{nullptr};
    std::unique_ptr<sim::VirtualRecorder> recorder;
    RunningRecorder() {
        sim::RecorderConfig config;
        config.directory = base + "/sim";
        recorder = std::make_unique<sim::VirtualRecorder>(config, clock, log);
        recorder->Start(nullptr);
    }
    ~RunningRecorder() {
        recorder.reset();
        std::filesystem::remove_all(base);
    }
    std::string Dir() const { return base + "/sim"; }
};

// One INQUIRY through SimDeviceHandle to a running VirtualRecorder: encoding,
// the socket, the recorder's command set and its JSON log line, decoding.
void BM_SimCommandRoundTrip(benchmark::State& state) {
    RunningRecorder sim;
    SimDriveSource source(sim.Dir(), geteuid());
    auto handle = source.Drives().at(0).backend->OpenScsi();
    std::array<uint8_t, 256> buffer{};
    const ScsiRequest request = Inquiry(buffer.data());
    for (auto _ : state) benchmark::DoNotOptimize(handle->Send(request));
}
BENCHMARK(BM_SimCommandRoundTrip);

// The recorder check over C: to Z: as detection runs it: the drive mask, the
// type of each root, and for each removable drive an open, INQUIRY, device
// ID, disk number and close. One sim volume among the letters.
void BM_ScanOfEveryLetter(benchmark::State& state) {
    RunningRecorder sim;
    SimDriveSource source(sim.Dir(), geteuid());
    DriveTable table({&source});
    LinuxFileSystem files(table);
    LinuxDeviceIo devices([&table](char letter) { return table.Find(letter); });
    std::array<uint8_t, 256> buffer{};
    int found = 0;
    for (auto _ : state) {
        found = 0;
        const uint32_t mask = files.GetLogicalDrives();
        for (int drive = 2; drive < 26; ++drive) {
            if (!(mask & (1u << drive)))
                continue;
            const std::string letter(1, static_cast<char>('A' + drive));
            if (files.GetDriveType(letter + ":\\") != DriveType::Removable)
                continue;
            auto handle = devices.Open("\\\\.\\" + letter + ":");
            if (!handle)
                continue;
            ScsiRequest request = Inquiry(buffer.data());
            if (!handle->Send(request).Completed())
                continue;
            request.cdb = {0xE0, 0x0B, 0, 0x04, 0, 0};
            if (!handle->Send(request).Completed())
                continue;
            if (handle->GetDiskNumber())
                ++found;
        }
    }
    state.counters["recorders"] = found;
}
BENCHMARK(BM_ScanOfEveryLetter);

} // namespace

BENCHMARK_MAIN();
