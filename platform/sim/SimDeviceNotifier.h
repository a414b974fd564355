#pragma once
#include "platform/IDeviceNotifier.h"
#include "platform/linux/DeviceInterfaceRegistry.h"
#include "platform/sim/SimDriveSource.h"
#include "platform/linux/VolumeLetterTracker.h"

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>

namespace kfw {

// Device changes of the virtual recorder, on the window's loop. inotify
// watches its directory, volumes/ and devices/ (also when they appear only
// later): a volume entry renamed in or out is a volume arrival or removal
// with its letter (the disk interface with it), a devices/ entry is the
// recorder's USB device coming or going. What the directory shows is read
// as the drive source reads it, so an untrusted directory shows nothing.
class SimDeviceNotifier : public IDeviceNotifier {
public:
    SimDeviceNotifier(std::string directory, uid_t owner);
    // On $KFW_SIM_DIR; null when it is not set.
    static std::unique_ptr<SimDeviceNotifier> FromEnvironment();
    ~SimDeviceNotifier() override;
    SimDeviceNotifier(const SimDeviceNotifier&) = delete;
    SimDeviceNotifier& operator=(const SimDeviceNotifier&) = delete;

    bool Start(IMessageLoop& loop) override;
    void Stop() override;
    uintptr_t RegisterInterface(DeviceInterfaceClass interfaceClass) override;
    void UnregisterInterface(uintptr_t handle) override;

private:
    void AddWatches();
    void OnChanged();
    std::set<std::string> UsbDevices() const;

    std::string m_directory;
    uid_t m_owner;
    SimDriveSource m_source;
    VolumeLetterTracker m_volumes;
    DeviceInterfaceRegistry m_interfaces;
    std::set<std::string> m_usbDevices;
    IMessageLoop* m_loop = nullptr;
    int m_inotifyFd = -1;
    int m_parentWatch = -1;
    uintptr_t m_watch = 0;
};

} // namespace kfw
