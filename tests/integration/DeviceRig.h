#pragma once
#include "device/CScsiCommand.h"
#include "device/CScsiCommandSpti.h"
#include "platform/Platform.h"
#include "platform/linux/DriveTable.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxDeviceIo.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxNamedMutexFactory.h"
#include "platform/linux/MountTableDriveSource.h"
#include "platform/sim/SimDeviceIo.h"
#include "platform/sim/SimDriveSource.h"
#include "sim/EventLog.h"
#include "sim/VirtualRecorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kfw::integration {

inline uint32_t DriveIndex(char letter) { return static_cast<uint32_t>(letter - 'A'); }

// The machine's clock with every wait shortened by `scale` (0: no waiting),
// the way KFW_TIME_SCALE shortens the programs' waits.
inline std::unique_ptr<LinuxClock> ScaledClock(double scale) {
    return std::make_unique<LinuxClock>(scale, [](std::chrono::microseconds d) { std::this_thread::sleep_for(d); });
}

// The updater's side of the machine, wired as the Linux composition root
// wires it: sim drive sources first, then the mount table, one drive table
// behind the file system and the dispatching device adapter. Only the lock
// folder of the named mutexes is private to the test, so that nothing else
// running on the machine can hold "VX9_API_MUTEX" against it.
class UpdaterPorts {
public:
    UpdaterPorts(std::vector<IDriveSource*> simSources, const std::string& lockDirectory, IClock& clock)
        : m_drives(WithMounts(std::move(simSources), m_mounts)),
          m_files(m_drives),
          m_devices([this](char letter) { return m_drives.Find(letter); }),
          m_mutexes(lockDirectory) {
        m_platform.clock = &clock;
        m_platform.mutexes = &m_mutexes;
        m_platform.files = &m_files;
        m_platform.devices = &m_devices;
    }

    const Platform& Get() const { return m_platform; }
    DriveTable& Drives() { return m_drives; }
    LinuxFileSystem& Files() { return m_files; }
    INamedMutexFactory& Mutexes() { return m_mutexes; }

    // The device access a controller holds, over these ports. The transport
    // is given explicitly: whether this process counts as an administrator
    // is not what these tests are about.
    std::unique_ptr<CScsiCommand> MakeScsiCommand() {
        return std::make_unique<CScsiCommand>(std::make_unique<CScsiCommandSpti>(m_platform));
    }

private:
    static std::vector<IDriveSource*> WithMounts(std::vector<IDriveSource*> sources, MountTableDriveSource& mounts) {
        sources.push_back(&mounts);
        return sources;
    }

    MountTableDriveSource m_mounts;
    DriveTable m_drives;
    LinuxFileSystem m_files;
    LinuxDeviceIo m_devices;
    LinuxNamedMutexFactory m_mutexes;
    Platform m_platform;
};

// One line of the recorder's log, the fields a test compares.
struct LoggedScsi {
    std::string drive;
    std::string cdb;
    std::string direction;
    int64_t length = -1;
    int64_t timeout = -1;
    std::string call;
    int64_t status = -1;
};

// The raw JSON value of `key` in one log line (strings without quotes); ""
// when absent. The log writes flat objects with plain values only.
inline std::string LogField(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const size_t at = line.find(marker);
    if (at == std::string::npos)
        return {};
    size_t begin = at + marker.size();
    if (begin < line.size() && line[begin] == '"') {
        ++begin;
        return line.substr(begin, line.find('"', begin) - begin);
    }
    return line.substr(begin, line.find_first_of(",}", begin) - begin);
}

inline int64_t LogNumber(const std::string& line, const std::string& key) {
    const std::string value = LogField(line, key);
    return value.empty() ? -1 : std::stoll(value);
}

inline LoggedScsi ParseScsi(const std::string& line) {
    LoggedScsi s;
    s.drive = LogField(line, "drive");
    s.cdb = LogField(line, "cdb");
    s.direction = LogField(line, "direction");
    s.length = LogNumber(line, "length");
    s.timeout = LogNumber(line, "timeout");
    s.call = LogField(line, "call");
    s.status = LogNumber(line, "status");
    return s;
}

inline std::vector<LoggedScsi> ScsiCommands(const sim::EventLog& log) {
    std::vector<LoggedScsi> commands;
    for (const std::string& line : log.Events("scsi")) commands.push_back(ParseScsi(line));
    return commands;
}

// A virtual recorder publishing into its own folder, with the drive source
// that reads that folder for the updater.
struct RunningRecorder {
    sim::EventLog log{nullptr, true};
    std::unique_ptr<sim::VirtualRecorder> recorder;
    std::unique_ptr<SimDriveSource> source;
};

// A temporary folder holding the recorders' folders and the lock folder.
class DeviceRig : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kfw-integration-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_base = pattern;
        m_lockDirectory = m_base + "/locks";
        ASSERT_EQ(mkdir(m_lockDirectory.c_str(), 0700), 0);
    }
    void TearDown() override {
        m_ports.reset();
        // Recorders stop (and drop a held mutex) before their clocks go.
        m_recorders.clear();
        m_recorderClock.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_base, ec);
    }

    // A recorder that never delays anything: its volumes stay after
    // BeginUpdate, ExecuteUpdate answers at once and it is back at once.
    sim::RecorderConfig Config(const std::string& name, std::vector<sim::VolumeConfig> volumes) const {
        sim::RecorderConfig config;
        config.directory = m_base + "/" + name;
        config.volumes = std::move(volumes);
        config.goneAfterBeginMs = std::nullopt;
        config.executeMs = 0;
        config.reconnectMs = 0;
        return config;
    }

    // Recorders share one clock; the first call fixes its scale.
    RunningRecorder& StartRecorder(const sim::RecorderConfig& config, double timeScale = 0.0) {
        if (!m_recorderClock)
            m_recorderClock = ScaledClock(timeScale);
        if (!m_recorderMutexes)
            m_recorderMutexes = std::make_unique<LinuxNamedMutexFactory>(m_lockDirectory);
        auto running = std::make_unique<RunningRecorder>();
        running->recorder =
            std::make_unique<sim::VirtualRecorder>(config, *m_recorderClock, running->log, m_recorderMutexes.get());
        std::string error;
        EXPECT_TRUE(running->recorder->Start(&error)) << error;
        running->source = std::make_unique<SimDriveSource>(config.directory, geteuid());
        m_recorders.push_back(std::move(running));
        return *m_recorders.back();
    }

    // The updater's ports over the sources of every recorder started so
    // far (a test may take one away) plus `extra`, in that order.
    UpdaterPorts& Ports(IClock& clock, std::vector<IDriveSource*> extra = {}) {
        std::vector<IDriveSource*> sources;
        for (const auto& r : m_recorders)
            if (r->source)
                sources.push_back(r->source.get());
        sources.insert(sources.end(), extra.begin(), extra.end());
        m_ports = std::make_unique<UpdaterPorts>(std::move(sources), m_lockDirectory, clock);
        return *m_ports;
    }

    std::string m_base;
    std::string m_lockDirectory;
    std::unique_ptr<LinuxClock> m_recorderClock;
    std::unique_ptr<LinuxNamedMutexFactory> m_recorderMutexes;
    std::vector<std::unique_ptr<RunningRecorder>> m_recorders;
    std::unique_ptr<UpdaterPorts> m_ports;
};

} // namespace kfw::integration
