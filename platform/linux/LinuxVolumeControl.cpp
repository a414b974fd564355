#include "platform/linux/LinuxVolumeControl.h"

#include "platform/linux/EjectBlockers.h"
#include "platform/linux/EjectUdisksClient.h"

#include <cctype>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kfw {

namespace {

constexpr int kCapSysAdmin = 21;

// The effective capability set of this process (CapEff in its status).
bool HasEffectiveCapability(int capability) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        try {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> capability) & 1ULL;
        } catch (...) {
            return false;
        }
    }
    return false;
}

// A mounted volume held open by its root directory: the open touches the
// file system, so a volume that is slow to answer is slow to open.
class MountHandle : public IVolumeHandle {
public:
    MountHandle(int fd, std::string mountPoint, const LinuxVolumeControl::LockTest& test)
        : m_fd(fd), m_mountPoint(std::move(mountPoint)), m_test(test) {}
    ~MountHandle() override { ::close(m_fd); }
    MountHandle(const MountHandle&) = delete;
    MountHandle& operator=(const MountHandle&) = delete;

    bool Lock() override {
        // This process's own descriptor (the root directory held here) is
        // not another user of the volume.
        if (EjectBlockers(m_test.procRoot, static_cast<int>(::getpid())).IsBusy(m_mountPoint)) return false;
        m_locked = m_test.canRelease && m_test.canRelease();
        return m_locked;
    }
    bool Unlock() override {
        const bool wasLocked = m_locked;
        m_locked = false;
        return wasLocked;
    }

private:
    int m_fd;
    std::string m_mountPoint;
    const LinuxVolumeControl::LockTest& m_test;
    bool m_locked = false;
};

// A virtual recorder's volume: the recorder decides over its endpoint.
class DeviceHandleVolume : public IVolumeHandle {
public:
    explicit DeviceHandleVolume(std::unique_ptr<IDeviceHandle> handle) : m_handle(std::move(handle)) {}
    bool Lock() override { return m_handle->LockVolume(); }
    bool Unlock() override { return m_handle->UnlockVolume(); }

private:
    std::unique_ptr<IDeviceHandle> m_handle;
};

} // namespace

LinuxVolumeControl::LockTest LinuxVolumeControl::LockTest::System() {
    LockTest test;
    test.canRelease = [] { return HasEffectiveCapability(kCapSysAdmin) || EjectUdisksClient::Available(); };
    return test;
}

LinuxVolumeControl::LinuxVolumeControl(DriveLookup lookup, SimOpener simOpener, SimEjector simEjector,
                                       EjectProcedure ejector, LockTest lockTest)
    : m_lookup(std::move(lookup)), m_simOpener(std::move(simOpener)), m_simEjector(std::move(simEjector)),
      m_ejector(std::move(ejector)), m_lockTest(std::move(lockTest)) {}

std::optional<LinuxDrive> LinuxVolumeControl::Lookup(const std::string& drive) const {
    // "E:" or "E:\"; only the letter counts.
    if (drive.size() < 2 || drive[1] != ':' || !m_lookup) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return m_lookup(letter);
}

std::unique_ptr<IVolumeHandle> LinuxVolumeControl::Open(const std::string& drive) {
    const auto found = Lookup(drive);
    if (!found) return nullptr;
    switch (found->backing) {
    case LinuxDrive::Backing::SimVolume: {
        std::unique_ptr<IDeviceHandle> handle = m_simOpener ? m_simOpener(*found) : nullptr;
        if (!handle) return nullptr;
        return std::make_unique<DeviceHandleVolume>(std::move(handle));
    }
    case LinuxDrive::Backing::BlockDevice: {
        const int fd = ::open(found->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_unique<MountHandle>(fd, found->mountPoint, m_lockTest);
    }
    case LinuxDrive::Backing::RootFilesystem: break;
    }
    // The system's own root is never released.
    return nullptr;
}

bool LinuxVolumeControl::Eject(const std::string& drive) {
    const auto found = Lookup(drive);
    // A letter that is gone has no removable root either: nothing to remove.
    if (!found || found->type != DriveType::Removable) return true;
    switch (found->backing) {
    case LinuxDrive::Backing::SimVolume: return m_simEjector && m_simEjector(*found);
    case LinuxDrive::Backing::BlockDevice: return m_ejector.Run(*found);
    case LinuxDrive::Backing::RootFilesystem: break;
    }
    return true;
}

} // namespace kfw
